// What desktops without a tray and desktop launchers get: the tray's items as
// actions of the running instance, the quick search asked for before the page
// listens, and the window's size and maximised state across restarts.

#include "app/app.h"
#include "app/menu.h"
#include "app/window_state.h"

#include "unit/app/app_harness.h"
#include "app/startup.h"
#include "base/files.h"
#include "bridge/assets/packaged_config.h"
#include "setup/server_address.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvo::app {
namespace {

using Log = std::vector<std::string>;
using testing::AppHarness;
using testing::FakeShell;

const shell::Caller kServerPage{"main", "main", true, "https://vault.test/app", false, true};

testing::Outcome on_server(const AppHarness& harness, const std::function<void(FakeShell&)>& act) {
  harness.write_settings({"https://vault.test/", setup::legal_version()});
  return harness.launch({.while_running = [&](FakeShell& shell) {
    shell.log.clear();
    act(shell);
  }});
}

// The page's own listen call, as the bridge script sends it; true when answered.
bool listen(FakeShell& shell, const std::string& event) {
  std::optional<shell::Answer> answer;
  shell.bridge({kServerPage, "event:listen", R"({"event":")" + event + R"("})"},
               [&](shell::Answer a) { answer.emplace(std::move(a)); });
  return answer && answer->ok();
}

TEST(MenuActions, EveryTrayItemIsAnActionDoingWhatTheItemDoes) {
  const AppHarness harness;
  const testing::Outcome started = harness.launch({});
  ASSERT_TRUE(started.config.has_value());
  EXPECT_EQ(started.config->menu_actions, (std::vector<std::string>{"open", "lock", "setup", "quit"}));

  for (const std::string& id : started.config->menu_actions) {
    Log from_tray;
    Log from_outside;
    {
      const AppHarness one;
      from_tray = on_server(one, [&](FakeShell& shell) { shell.tray->on_activate(id); }).log;
    }
    {
      const AppHarness one;
      from_outside = on_server(one, [&](FakeShell& shell) { shell.hooks.on_menu_action(id); }).log;
    }
    EXPECT_FALSE(from_tray.empty()) << id;
    EXPECT_EQ(from_outside, from_tray) << id;
  }
}

TEST(QuickSearchOnStart, SentOnceWhenThePageListensAndAtOnceAfterThat) {
  const AppHarness harness;
  const testing::Outcome outcome = on_server(harness, [](FakeShell& shell) {
    // Started by the shortcut's command: the page is still loading.
    shell.hooks.on_quick_search();
    EXPECT_EQ(shell.log, (Log{"show main"}));
    // Listening for something else is not listening for quick search.
    EXPECT_TRUE(listen(shell, "kelvo://lock"));
    EXPECT_EQ(shell.log, (Log{"show main"}));
    EXPECT_TRUE(listen(shell, "kelvo://quick-search"));
    EXPECT_EQ(shell.log, (Log{"show main", "emit kelvo://quick-search"}));
    // A second listener (a reload) gets no second event for the same key.
    EXPECT_TRUE(listen(shell, "kelvo://quick-search"));
    EXPECT_EQ(shell.log, (Log{"show main", "emit kelvo://quick-search"}));
    // Once the page listens, a key press is sent at once.
    shell.log.clear();
    shell.hooks.on_quick_search();
    EXPECT_EQ(shell.log, (Log{"show main", "emit kelvo://quick-search"}));
  });
  EXPECT_EQ(outcome.status, 0);
}

TEST(QuickSearchOnStart, ARefusedListenSendsNothing) {
  const AppHarness harness;
  (void)on_server(harness, [](FakeShell& shell) {
    shell.hooks.on_quick_search();
    // The packaged wizard is not allowed the server's events.
    std::optional<shell::Answer> answer;
    shell.bridge({{"main", "main", true, "https://elsewhere.test/", false, true}, "event:listen",
                  std::string(R"({"event":"kelvo://quick-search"})")},
                 [&](shell::Answer a) { answer.emplace(std::move(a)); });
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok());
    EXPECT_EQ(shell.log, (Log{"show main"}));
  });
}

TEST(QuickSearchOnStart, ALateListenerGetsNothingAndSetupAgainWaitsForTheNextPage) {
  FakeShell shell;
  testing::FakeLaunchAtLogin launch;
  presence::Presence presence;
  bridge::PermissionRegistry registry(std::vector<bridge::PermissionSet>{});
  App app{shell, {}, [](const char*) { return std::optional<std::string>(); }, [](std::string_view) {},
          std::nullopt, bridge::packaged_config(), launch, presence, registry};
  shell.windows["main"] = {};

  // The wait has passed by the time the page listens.
  app.quick_search_wait = -std::chrono::seconds(1);
  handle_quick_search(app, shell::ShortcutState::pressed);
  on_page_listens(app, kQuickSearchEvent);
  EXPECT_EQ(shell.log, (Log{"show main"}));
  EXPECT_FALSE(app.quick_search_due.has_value());

  // Running setup again shows the wizard, which does not listen: the next key waits.
  app.quick_search_wait = std::chrono::seconds(15);
  rerun_setup(app);
  shell.log.clear();
  handle_quick_search(app, shell::ShortcutState::pressed);
  EXPECT_EQ(shell.log, (Log{"show main"}));
  on_page_listens(app, kQuickSearchEvent);
  EXPECT_EQ(shell.log, (Log{"show main", "emit kelvo://quick-search"}));
}

TEST(WindowState, ReadsOnlyAWholeRecordWithinBounds) {
  const shell::WindowGeometry defaults{1280, 820, false};
  const struct {
    const char* name;
    const char* text;
    shell::WindowGeometry expected;
  } cases[] = {
      {"kept", R"({"width":1500,"height":900,"maximized":true})", {1500, 900, true}},
      {"member order free", R"({"maximized":false,"height":700,"width":1000})", {1000, 700, false}},
      {"below the minimum is raised", R"({"width":400,"height":300,"maximized":false})", {900, 600, false}},
      {"empty", "", defaults},
      {"not JSON", "width=1500", defaults},
      {"an array", "[1500,900,true]", defaults},
      {"missing maximized", R"({"width":1500,"height":900})", defaults},
      {"a string size", R"({"width":"1500","height":900,"maximized":false})", defaults},
      {"a fractional size", R"({"width":1500.5,"height":900,"maximized":false})", defaults},
      {"zero", R"({"width":0,"height":900,"maximized":false})", defaults},
      {"negative", R"({"width":-1500,"height":900,"maximized":false})", defaults},
      {"huge", R"({"width":99999999999,"height":900,"maximized":false})", defaults},
      {"maximized as a number", R"({"width":1500,"height":900,"maximized":1})", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_window_state(c.text), c.expected) << c.name;
  const shell::WindowGeometry kept{1111, 777, true};
  EXPECT_EQ(parse_window_state(window_state_json(kept)), kept);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WindowState, RestoredAtStartAndKeptBesideTheSettingsOnCloseAndQuit) {
  const AppHarness harness;
  harness.write_settings({"https://vault.test/", setup::legal_version()});
  const std::string settings_before = read_text(harness.settings_file());
  const std::filesystem::path state_file = harness.settings_file().parent_path() / "window.json";

  // First start: the default size, and nothing written by starting alone.
  std::optional<shell::WindowOptions> created;
  (void)harness.launch({.arrange = [&](FakeShell& shell) {
                          shell.on_create_window = [&](const shell::WindowOptions& o) { created = o; };
                        },
                        .while_running = [&](FakeShell&) { EXPECT_FALSE(std::filesystem::exists(state_file)); }});
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ((shell::WindowGeometry{created->width, created->height, created->maximized}),
            (shell::WindowGeometry{1280, 820, false}));
  EXPECT_EQ(created->min_width, 900);
  EXPECT_EQ(created->min_height, 600);

  // The user resizes and maximises, then closes the window: kept.
  (void)harness.launch({.while_running = [&](FakeShell& shell) {
    shell.windows["main"].geometry = {1400, 950, true};
    EXPECT_TRUE(shell.hooks.on_close_requested("main"));
  }});
  EXPECT_EQ(read_text(state_file), R"({"height":950,"maximized":true,"width":1400})" "\n");

  // The next start restores it; a change then a quit is kept too.
  created.reset();
  (void)harness.launch({.arrange = [&](FakeShell& shell) {
                          shell.on_create_window = [&](const shell::WindowOptions& o) { created = o; };
                        },
                        .while_running = [&](FakeShell& shell) {
                          shell.windows["main"].geometry = {1000, 700, false};
                          shell.hooks.on_quit_requested();
                        }});
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ((shell::WindowGeometry{created->width, created->height, created->maximized}),
            (shell::WindowGeometry{1400, 950, true}));
  EXPECT_EQ(parse_window_state(read_text(state_file)), (shell::WindowGeometry{1000, 700, false}));
  EXPECT_EQ(read_text(harness.settings_file()), settings_before);
}

}  // namespace
}  // namespace kelvo::app
