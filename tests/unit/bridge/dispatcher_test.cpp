#include "bridge/dispatcher.h"

#include "setup/server_address.h"
#include "setup/setup_commands.h"
#include "unit/support/fake_shell.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::bridge {
namespace {

namespace fs = std::filesystem;
using json::Json;

shell::Caller packaged_page() { return {"main", "main", true, "app://localhost/index.html", true, true}; }
shell::Caller server_page() { return {"main", "main", true, "http://localhost:3000/vault", false}; }

struct Bridge {
  testing::ScratchDir dir;
  fs::path settings_file = dir.path() / "settings.json";
  setup::AppState state{{}, std::nullopt};
  PermissionRegistry registry{{builtin_packaged_pages_set()}, setup::Platform::linux};
  testing::FakeShell shell;
  testing::FakeLaunchAtLogin launch;
  int presence_calls = 0;
  std::optional<std::thread::id> presence_thread;
  Dispatcher dispatcher{{state, registry, shell, launch, settings_file,
                         [this](const InvokeBody&) -> CommandResult {
                           ++presence_calls;
                           presence_thread = std::this_thread::get_id();
                           return Json(false);
                         }}};

  void grant_server() {
    grant_server_origin(registry, "http://localhost:3000");
    state.set_server_origin("http://localhost:3000");
  }

  // For the synchronous commands: the answer arrives inside dispatch.
  Answer call(const shell::Caller& caller, std::string_view command, InvokeBody body) {
    std::optional<Answer> answer;
    dispatcher.dispatch(caller, command, body, [&](Answer a) { answer.emplace(std::move(a)); });
    EXPECT_TRUE(answer.has_value()) << command << " did not answer inside the dispatch";
    return answer ? *answer : Answer(Error{"no answer"});
  }
};

std::string text_of(const Answer& answer) { return answer.ok() ? "ok " + answer.value() : "error " + answer.error(); }

TEST(Dispatcher, RefusesWhatNoSetAllowsBeforeAnyHandlerRuns) {
  Bridge bridge;
  struct Row {
    shell::Caller caller;
    const char* command;
  };
  const Json good_setup = {{"serverUrl", "http://localhost:3000"}, {"openAtLogin", true},
                           {"acceptedVersion", setup::legal_version()}};
  shell::Caller other_window = packaged_page();
  other_window.window_label = "settings";
  for (const Row& row : std::vector<Row>{
           {packaged_page(), "set_presence"},
           {packaged_page(), "open_in_browser"},
           {packaged_page(), "set_screen_protection"},
           {packaged_page(), "no_such_command"},
           {server_page(), "finish_setup"},
           {other_window, "finish_setup"},
       }) {
    EXPECT_EQ(text_of(bridge.call(row.caller, row.command, good_setup)),
              std::string("error Command ") + row.command + " not allowed by the app's permissions");
  }
  bridge.grant_server();
  EXPECT_EQ(text_of(bridge.call(server_page(), "finish_setup", good_setup)),
            "error Command finish_setup not allowed by the app's permissions");
  EXPECT_EQ(text_of(bridge.call(server_page(), "get_setup", Json::object())),
            "error Command get_setup not allowed by the app's permissions");
  EXPECT_EQ(text_of(bridge.call(server_page(), kEventListen, Json::object())),
            "error Command event:listen not allowed by the app's permissions");

  EXPECT_FALSE(fs::exists(bridge.settings_file));
  EXPECT_TRUE(bridge.shell.navigations.empty());
  EXPECT_TRUE(bridge.shell.protection.empty());
  EXPECT_EQ(bridge.presence_calls, 0);
}

TEST(Dispatcher, ArgumentErrorsInReadingOrder) {
  const std::string version = setup::legal_version();
  shell::Caller child_webview = server_page();
  child_webview.is_main_webview = false;
  shell::Caller child_wizard = packaged_page();
  child_wizard.is_main_webview = false;

  struct Row {
    const char* name;
    shell::Caller caller;
    const char* command;
    InvokeBody body;
    std::string expected;
  };
  const std::vector<Row> table = {
      {"all missing: the first key read", packaged_page(), "finish_setup", Json::object(),
       "invalid args `serverUrl` for command `finish_setup`: command finish_setup missing required key serverUrl"},
      {"serverUrl and acceptedVersion missing", packaged_page(), "finish_setup", Json{{"openAtLogin", true}},
       "invalid args `serverUrl` for command `finish_setup`: command finish_setup missing required key serverUrl"},
      {"not an object", packaged_page(), "finish_setup", Json::array({"http://localhost:3000", true}),
       "invalid args `serverUrl` for command `finish_setup`: command finish_setup missing required key serverUrl"},
      {"serverUrl a number", packaged_page(), "finish_setup", Json{{"serverUrl", 5}},
       "invalid args `serverUrl` for command `finish_setup`: invalid type: integer `5`, expected a string"},
      {"serverUrl null", packaged_page(), "finish_setup", Json{{"serverUrl", nullptr}},
       "invalid args `serverUrl` for command `finish_setup`: invalid type: null, expected a string"},
      {"openAtLogin as text", packaged_page(), "finish_setup",
       Json{{"serverUrl", "http://localhost:3000"}, {"openAtLogin", "yes"}, {"acceptedVersion", version}},
       "invalid args `openAtLogin` for command `finish_setup`: invalid type: string \"yes\", expected a boolean"},
      {"openAtLogin as \"true\"", packaged_page(), "finish_setup",
       Json{{"serverUrl", "x"}, {"openAtLogin", "true"}},
       "invalid args `openAtLogin` for command `finish_setup`: invalid type: string \"true\", expected a boolean"},
      {"acceptedVersion missing", packaged_page(), "finish_setup", Json{{"serverUrl", "x"}, {"openAtLogin", false}},
       "invalid args `acceptedVersion` for command `finish_setup`: command finish_setup missing required key "
       "acceptedVersion"},
      {"bytes payload", packaged_page(), "finish_setup", RawBytes{{1, 2, 3}},
       "command finish_setup expected a value for key serverUrl but the IPC call used a bytes payload"},
      {"not the window's own web view", child_wizard, "finish_setup", Json::object(),
       "invalid args `window` for command `finish_setup`: the call did not come from a window's main web view"},
      {"enabled as \"false\"", server_page(), "set_screen_protection", Json{{"enabled", "false"}},
       "invalid args `enabled` for command `set_screen_protection`: invalid type: string \"false\", expected a "
       "boolean"},
      {"enabled as 0", server_page(), "set_screen_protection", Json{{"enabled", 0}},
       "invalid args `enabled` for command `set_screen_protection`: invalid type: integer `0`, expected a boolean"},
      {"enabled missing", server_page(), "set_screen_protection", Json::object(),
       "invalid args `enabled` for command `set_screen_protection`: command set_screen_protection missing required "
       "key enabled"},
      {"protection from another web view", child_webview, "set_screen_protection", RawBytes{},
       "invalid args `window` for command `set_screen_protection`: the call did not come from a window's main web "
       "view"},
      {"protection bytes payload", server_page(), "set_screen_protection", RawBytes{},
       "command set_screen_protection expected a value for key enabled but the IPC call used a bytes payload"},
      {"path missing", server_page(), "open_in_browser", Json{{"url", "/x"}},
       "invalid args `path` for command `open_in_browser`: command open_in_browser missing required key path"},
      {"path a list", server_page(), "open_in_browser", Json{{"path", Json::array()}},
       "invalid args `path` for command `open_in_browser`: invalid type: sequence, expected a string"},
  };
  for (const Row& row : table) {
    Bridge bridge;
    bridge.grant_server();
    EXPECT_EQ(text_of(bridge.call(row.caller, row.command, row.body)), "error " + row.expected) << row.name;
    EXPECT_FALSE(fs::exists(bridge.settings_file)) << row.name;
    EXPECT_TRUE(bridge.shell.protection.empty()) << row.name;
    EXPECT_TRUE(bridge.shell.opened.empty()) << row.name;
  }
}

TEST(Dispatcher, SynchronousCommandsAnswerJsonOrErrors) {
  Bridge bridge;
  EXPECT_EQ(text_of(bridge.call(packaged_page(), "get_setup", RawBytes{})),
            R"(ok {"serverUrl":"http://localhost:3000","openAtLogin":true,"platform":")" +
                std::string(setup::platform_name(setup::current_platform())) + "\"}");
  EXPECT_EQ(text_of(bridge.call(packaged_page(), "finish_setup",
                                Json{{"serverUrl", "http://localhost:3000"},
                                     {"openAtLogin", true},
                                     {"acceptedVersion", "1999-01-01"},
                                     {"extra", 1}})),
            "error Please accept the current user agreement.");

  EXPECT_EQ(text_of(bridge.call(packaged_page(), "finish_setup",
                                Json{{"serverUrl", "http://localhost:3000"},
                                     {"openAtLogin", true},
                                     {"acceptedVersion", setup::legal_version()}})),
            "ok null");
  EXPECT_TRUE(fs::exists(bridge.settings_file));
  ASSERT_EQ(bridge.shell.navigations.size(), 1U);
  EXPECT_EQ(bridge.shell.navigations[0].url, "http://localhost:3000/");

  // The wizard now holds the server set too; the server page has it by its origin.
  EXPECT_EQ(text_of(bridge.call(server_page(), "set_screen_protection", Json{{"enabled", false}})), "ok null");
  EXPECT_EQ(bridge.shell.protection.at("main"), false);
  EXPECT_EQ(text_of(bridge.call(server_page(), "open_in_browser", Json{{"path", "/x?y=1"}})), "ok null");
  EXPECT_EQ(bridge.shell.opened, std::vector<std::string>{"http://localhost:3000/x?y=1"});
  EXPECT_EQ(text_of(bridge.call(server_page(), "open_in_browser", Json{{"path", "//evil.test"}})),
            "error Not a Kelvo page");
}

// The page hears the opener's outcome, not an early null.
TEST(Dispatcher, OpenInBrowserAnswersWhenTheOpenerHasFinished) {
  Bridge bridge;
  bridge.grant_server();
  bridge.shell.hold_opens = true;
  bridge.shell.open_error = "Operation not supported";
  std::vector<Answer> answers;
  bridge.dispatcher.dispatch(server_page(), "open_in_browser", Json{{"path", "/help"}},
                             [&](Answer a) { answers.push_back(std::move(a)); });
  EXPECT_EQ(bridge.shell.opened, std::vector<std::string>{"http://localhost:3000/help"});
  EXPECT_TRUE(answers.empty());
  bridge.shell.finish_opens();
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(text_of(answers[0]), "error Operation not supported");

  bridge.shell.open_error.reset();
  bridge.dispatcher.dispatch(server_page(), "open_in_browser", Json{{"path", "/help"}},
                             [&](Answer a) { answers.push_back(std::move(a)); });
  EXPECT_EQ(answers.size(), 1U);
  bridge.shell.finish_opens();
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(text_of(answers[1]), "ok null");
}

TEST(Dispatcher, PresenceRunsOnAWorkerAndAnswersWhenItEnds) {
  Bridge bridge;
  bridge.grant_server();
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Answer> answer;
  bridge.dispatcher.dispatch(server_page(), "set_presence", Json{{"status", "browsing"}}, [&](Answer a) {
    const std::lock_guard lock(mutex);
    answer.emplace(std::move(a));
    done.notify_one();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); }));
  EXPECT_EQ(text_of(*answer), "ok false");
  EXPECT_EQ(bridge.presence_calls, 1);
  ASSERT_TRUE(bridge.presence_thread.has_value());
  EXPECT_NE(*bridge.presence_thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace kelvo::bridge
