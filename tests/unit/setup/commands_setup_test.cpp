/*
 * Tests the setup commands. get_setup proposes the stored or default server address and whether to
 * open at login, and finish_setup is reached as the wizard reaches it, through the bridge
 * dispatcher. World builds a completed earlier setup on disk and in AppState with fake shell and
 * login objects, so each row can check what a run changed. finish_setup checks the accepted
 * version, the address and the settings folder, then saves settings, applies the login choice,
 * grants and stores the new origin and navigates. A failed check stops everything after it.
 */
#include "setup/setup_commands.h"

#include "bridge/dispatcher.h"
#include "kelvo/build_config.h"
#include "setup/server_address.h"
#include "support/temp_dir.h"
#include "unit/support/fake_shell.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelvo::setup {
namespace {

namespace fs = std::filesystem;
using testing::FakeLaunchAtLogin;
using testing::FakeShell;


// A caller on the main window at url, used to ask the registry whether that page may call
// set_presence.
shell::Caller server_page(const std::string& url) { return {"main", "main", true, url, false}; }

TEST(GetSetup, ProposesTheStoredOrDefaultAddressAndTheLoginChoice) {
  const Platform here = current_platform();
  struct Row {
    const char* name;
    Settings settings;
    bool registered;
    bool query_error;
    SetupInfo expected;
  };
  // openAtLogin is proposed on while setup has not completed (no second member); once completed it
  // mirrors the registration, and a failed query reads as off. The address is returned exactly as
  // stored, spaces and capitals included.
  const std::vector<Row> table = {
      {"first run", {}, false, false, {build::kDefaultServerUrl, true, here, true, false}},
      {"address only, entry absent", {"https://vault.example.com/", std::nullopt}, false, false,
       {"https://vault.example.com/", true, here, true, false}},
      {"stored text passed on unchanged", {" HTTP://X ", std::nullopt}, false, false, {" HTTP://X ", true, here, true, false}},
      {"completed, entry present", {"https://a.example/", "2026-11-07"}, true, false, {"https://a.example/", true, here, true, false}},
      {"completed, entry removed", {"https://a.example/", "old"}, false, false, {"https://a.example/", false, here, true, false}},
      {"failed query counts as off", {"https://a.example/", "old"}, true, true, {"https://a.example/", false, here, true, false}},
  };
  for (const Row& row : table) {
    const AppState state(row.settings, std::nullopt);
    FakeLaunchAtLogin launch;
    launch.registered = row.registered;
    launch.query_error = row.query_error;
    EXPECT_EQ(get_setup(state, launch), row.expected) << row.name;
  }
}

// The shortcut member is what start-up stored: not registered until it says so.
TEST(GetSetup, TellsWhetherTheShortcutIsRegistered) {
  AppState state({}, std::nullopt);
  FakeLaunchAtLogin launch;
  EXPECT_FALSE(get_setup(state, launch).shortcut);
  state.set_quick_search_shortcut(true);
  EXPECT_TRUE(get_setup(state, launch).shortcut);
  state.set_quick_search_shortcut(false);
  EXPECT_FALSE(get_setup(state, launch).shortcut);
}

TEST(GetSetup, AnswerKeepsItsMemberOrder) {
  // Built from three values, tray and shortcut default to true. Members are written in this fixed
  // order, with quotes in the address escaped.
  EXPECT_EQ(to_json({"http://localhost:3000", true, Platform::linux}),
            R"({"serverUrl":"http://localhost:3000","openAtLogin":true,"platform":"linux","tray":true,"shortcut":true})");
  EXPECT_EQ(
      to_json({"https://a.example/\"x\"", false, Platform::macos, false, false}),
      R"({"serverUrl":"https://a.example/\"x\"","openAtLogin":false,"platform":"macos","tray":false,"shortcut":false})");
}

// Everything finish_setup can touch, starting from a completed earlier setup.
struct World {
  testing::ScratchDir dir;
  fs::path settings_file = dir.path() / "config" / "settings.json";
  Settings old_settings{"https://old.example.com/", "1999-01-01"};
  // The stored origin matches the old address, so storing the new one shows up as a change.
  AppState state{old_settings, std::string("https://old.example.com")};
  // Built from the packaged built-in set only, so the new origin may not call set_presence until
  // finish_setup grants it.
  bridge::PermissionRegistry registry{
      {bridge::permission_set_from_config(bridge::packaged_config().built_in_set)}, Platform::linux};
  FakeShell shell;
  FakeLaunchAtLogin launch;
  // The settings path handed to the command. Resetting it stands for a missing settings folder,
  // and pointing it beneath a file makes folder creation fail.
  std::optional<fs::path> file_for_command = settings_file;

  World() {
    // Writes the old record first so rows can check the file was left untouched.
    EXPECT_TRUE(save_settings_to(settings_file, old_settings).ok());
    launch.registered = true;
  }

  // As the wizard calls it: through the bridge, which grants the origin between
  // setup's own steps.
  Status finish(const FinishSetupArgs& args) {
    // The dispatcher works on this world's state, registry, shell and launch objects, so every
    // change finish_setup makes is visible on the members afterwards.
    bridge::Dispatcher dispatcher({state, registry, shell, launch, file_for_command, {}}, 1);
    const json::Json body{
        {"serverUrl", args.server_url}, {"openAtLogin", args.open_at_login}, {"acceptedVersion", args.accepted_version}};
    std::optional<shell::Answer> answer;
    dispatcher.dispatch({{"main", "main", true, "app://localhost/index.html", true, true}, "finish_setup", body.dump()},
                        [&](shell::Answer a) { answer.emplace(std::move(a)); });
    if (!answer) return Error{"no answer"};
    if (!answer->ok()) return Error{answer->error()};
    return Ok{};
  }
};

TEST(FinishSetup, FailuresStopEarlyAndTouchOnlyWhatTheirStepAllows) {
  // Only an exact match with this version counts as accepted.
  const std::string version = legal_version();
  ASSERT_FALSE(version.empty());
  const std::string saved_new = serialize_settings({"https://vault.example.com/", version});

  struct Row {
    const char* name;
    FinishSetupArgs args;
    std::function<void(World&)> arrange;
    std::string error;           // "" for success
    bool settings_written;       // the file and AppState hold the new record
    bool launch_applied;         // enable/disable was asked for
    bool origin_granted_stored;  // grant made and origin stored
  };
  const auto nothing = [](World&) {};
  // Checks run in this order: the version before the address (so an old version with a bad address
  // reports the version), then the address, then the folder. A failed login entry is not reported,
  // and the rest still completes. A navigation failure is reported but leaves the earlier steps in
  // place.
  const std::vector<Row> table = {
      {"older document, bad address too", {"nonsense", true, "1999-01-01"}, nothing,
       "Please accept the current user agreement.", false, false, false},
      {"version with a trailing space", {"https://vault.example.com", true, version + " "}, nothing,
       "Please accept the current user agreement.", false, false, false},
      {"not an absolute URL", {"vault", true, version}, nothing,
       std::string("Enter a full address, like ") + build::kExampleServerUrl, false, false, false},
      {"plain http to a remote host", {"http://vault.example.com", true, version}, nothing,
       "The address must start with https://", false, false, false},
      {"no settings folder", {"https://vault.example.com", true, version},
       [](World& w) { w.file_for_command.reset(); }, "Couldn't find Kelvo's settings folder", false, false, false},
      {"a file where the folder should be", {"https://vault.example.com", true, version},
       [](World& w) {
         // A plain file named blocked, so creating the folder beneath it fails and the operating
         // system's message is passed through.
         std::ofstream(w.dir.path() / "blocked") << "x";
         w.file_for_command = w.dir.path() / "blocked" / "settings.json";
       },
       "File exists (os error 17)", false, false, false},
      {"login entry cannot be written", {"https://vault.example.com", true, version},
       [](World& w) { w.launch.fail = true; }, "", true, true, true},
      {"window cannot be navigated", {"https://vault.example.com", false, version},
       [](World& w) { w.shell.navigate_error = "The window is gone"; }, "The window is gone", true, true, true},
      {"success", {"  https://vault.example.com  ", false, version}, nothing, "", true, true, true},
  };

  for (const Row& row : table) {
    World world;
    row.arrange(world);
    const Status result = world.finish(row.args);
    // Success is compared as an empty error text.
    EXPECT_EQ(result.ok() ? std::string() : result.error(), row.error) << row.name;

    // Rows that stop early must still hold the old record byte for byte.
    EXPECT_EQ(testing::read_file_if_present(world.settings_file), row.settings_written ? saved_new : serialize_settings(world.old_settings))
        << row.name;
    const Settings expected_record =
        row.settings_written ? Settings{"https://vault.example.com/", version} : world.old_settings;
    EXPECT_EQ(world.state.settings(), expected_record) << row.name;
    // Counts requests, failed ones included, so the failing login row still counts one.
    EXPECT_EQ(world.launch.enables + world.launch.disables, row.launch_applied ? 1 : 0) << row.name;
    EXPECT_EQ(world.registry.allows(server_page("https://vault.example.com/"), "set_presence"),
              row.origin_granted_stored)
        << row.name;
    EXPECT_EQ(world.state.server_origin(),
              row.origin_granted_stored ? "https://vault.example.com" : "https://old.example.com")
        << row.name;
    // Only rows with no error navigate; the failing navigation row records no navigation either.
    const bool navigated = row.error.empty();
    ASSERT_EQ(world.shell.navigations.size(), navigated ? 1U : 0U) << row.name;
    if (navigated) {
      EXPECT_EQ(world.shell.navigations[0].window, "main");
      EXPECT_EQ(world.shell.navigations[0].url, "https://vault.example.com/");
    }
  }
}

TEST(FinishSetup, StoresNormalisedAddressesAndNavigatesInFull) {
  struct Row {
    std::string typed;
    std::string stored;
    std::string origin;
  };
  // Whitespace is trimmed, scheme and host lowered, the default 443 dropped and a root path added,
  // with path, query and fragment kept. The origin drops the path but keeps a non-default port.
  for (const Row& row : std::vector<Row>{
           {" \tHTTP://LOCALHOST:8080\n", "http://localhost:8080/", "http://localhost:8080"},
           {"https://vault.example.com:443/a/b?q=1#top", "https://vault.example.com/a/b?q=1#top",
            "https://vault.example.com"},
           {"https://vault.example.com:8443", "https://vault.example.com:8443/", "https://vault.example.com:8443"},
       }) {
    World world;
    ASSERT_TRUE(world.finish({row.typed, true, legal_version()}).ok()) << row.typed;
    EXPECT_EQ(world.state.settings().server_url, row.stored);
    EXPECT_EQ(testing::read_file_if_present(world.settings_file), serialize_settings({row.stored, legal_version()}));
    EXPECT_EQ(world.state.server_origin(), row.origin);
    ASSERT_EQ(world.shell.navigations.size(), 1U);
    EXPECT_EQ(world.shell.navigations[0].url, row.stored);
    // openAtLogin is true in every row, so the entry stays registered.
    EXPECT_TRUE(world.launch.registered);
  }
}

TEST(FinishSetup, StepsHappenInOrder) {
  World world;
  const std::string version = legal_version();
  const shell::Caller server = server_page("http://localhost:3000/");
  std::vector<std::string> seen;

  world.launch.on_change = [&] {
    // Settings are saved and in effect; the origin is neither granted nor stored yet.
    seen.push_back("launch");
    EXPECT_EQ(world.state.settings().server_url, "http://localhost:3000/");
    EXPECT_EQ(testing::read_file_if_present(world.settings_file), serialize_settings({"http://localhost:3000/", version}));
    EXPECT_FALSE(world.registry.allows(server, "set_presence"));
    EXPECT_EQ(world.state.server_origin(), "https://old.example.com");
  };
  // By navigation time the origin is both granted and stored.
  world.shell.on_navigate = [&] {
    seen.push_back("navigate");
    EXPECT_TRUE(world.registry.allows(server, "set_presence"));
    EXPECT_EQ(world.state.server_origin(), "http://localhost:3000");
  };
  ASSERT_TRUE(world.finish({"http://localhost:3000", false, version}).ok());
  // The login change comes before the grant, and the grant before navigation.
  EXPECT_EQ(seen, (std::vector<std::string>{"launch", "navigate"}));
  // openAtLogin false disabled the entry World had registered.
  EXPECT_FALSE(world.launch.registered);
}

}  // namespace
}  // namespace kelvo::setup
