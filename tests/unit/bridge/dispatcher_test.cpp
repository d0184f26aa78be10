/*
 * Drives Dispatcher directly, with a FakeShell, an in-memory AppState and a registry holding only
 * the packaged built-in set. The tests cover several behaviours. Permission refusals come before
 * any argument is read. Argument errors name the first key a command reads, in fixed texts.
 * Synchronous commands answer inside dispatch, while open_in_browser waits for the opener.
 * set_presence runs on a worker and posts its answer to the main-thread queue. shutdown drops
 * queued work and silences later answers. The Bridge fixture owns every collaborator and records
 * what the presence handler saw.
 */
#include "bridge/dispatcher.h"

#include "setup/server_address.h"
#include "setup/setup_commands.h"
#include "unit/support/fake_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace kelvo::bridge {
namespace {

namespace fs = std::filesystem;
using json::Json;
using shell::Answer;
using shell::RawBytes;

// What a test sends: a JSON value (sent as its text) or raw bytes.
using Body = std::variant<Json, RawBytes>;

// Raw bytes pass through untouched; JSON goes as its dumped text, the form a page sends.
shell::CallArguments arguments_of(const Body& body) {
  if (const auto* bytes = std::get_if<RawBytes>(&body)) return *bytes;
  return std::get<Json>(body).dump();
}

// Packaged wizard page in the main window. server_page below is the dev server page, matched by
// origin once grant_server has run.
shell::Caller packaged_page() { return {"main", "main", true, "app://localhost/index.html", true, true}; }
shell::Caller server_page() { return {"main", "main", true, "http://localhost:3000/vault", false}; }

// Members initialise in declaration order. dispatcher must stay last because it holds references
// to state, registry, shell, launch and settings_file.
struct Bridge {
  testing::ScratchDir dir;
  // The file lives in a scratch folder; tests check that it is absent to prove nothing was saved.
  fs::path settings_file = dir.path() / "settings.json";
  setup::AppState state{{}, std::nullopt};
  // Only the built-in set at first; server_page gains its commands through grant_server or
  // finish_setup.
  PermissionRegistry registry{{permission_set_from_config(packaged_config().built_in_set)}, Platform::linux};
  testing::FakeShell shell;
  testing::FakeLaunchAtLogin launch;
  // Atomic because the presence handler runs on a worker thread while the test thread reads the
  // count.
  std::atomic<int> presence_calls = 0;
  std::optional<std::thread::id> presence_thread;
  std::optional<presence::PresenceStatus> presence_status;
  std::function<void()> presence_gate;  // runs first in the presence handler
  Dispatcher dispatcher{{state, registry, shell, launch, settings_file,
                         [this](std::optional<presence::PresenceStatus> status) -> CommandResult {
                           if (presence_gate) presence_gate();
                           presence_thread = std::this_thread::get_id();
                           presence_status = status;
                           ++presence_calls;
                           return Json(false);
                         }}};

  // Both are needed: the registry grants the origin's set, and the state holds the origin that
  // open_in_browser resolves paths against.
  void grant_server() {
    grant_server_origin(registry, "http://localhost:3000");
    state.set_server_origin("http://localhost:3000");
  }

  // For the synchronous commands: the answer arrives inside dispatch.
  Answer call(const shell::Caller& caller, std::string_view command, const Body& body) {
    std::optional<Answer> answer;
    dispatcher.dispatch({caller, std::string(command), arguments_of(body)},
                        [&](Answer a) { answer.emplace(std::move(a)); });
    // Flags commands that answer only later, which this helper would otherwise report as "no
    // answer".
    EXPECT_TRUE(answer.has_value()) << command << " did not answer inside the dispatch";
    return answer ? *answer : Answer(Error{"no answer"});
  }

  // For set_presence: the answer comes back through the main thread's queue, which
  // this thread plays.
  Answer call_worker(const shell::Caller& caller, std::string_view command, const Body& body) {
    std::optional<Answer> answer;
    dispatcher.dispatch({caller, std::string(command), arguments_of(body)},
                        [&](Answer a) { answer.emplace(std::move(a)); });
    // The worker posts the answer instead of calling it; running one posted task delivers it on
    // this thread.
    if (!answer) shell.run_posted(1);
    EXPECT_TRUE(answer.has_value()) << command << " never answered";
    return answer ? *answer : Answer(Error{"no answer"});
  }
};

// Gives "ok <json>" or "error <message>", so a whole answer compares as one string.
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
           {packaged_page(), kEventListen},  // the page-event set comes only with a server set
           {server_page(), "finish_setup"},
           {other_window, "finish_setup"},
       }) {
    // The same valid setup arguments go to every row, so each refusal can only come from the
    // permission check.
    EXPECT_EQ(text_of(bridge.call(row.caller, row.command, good_setup)),
              std::string("error Command ") + row.command + " not allowed by the app's permissions");
  }
  bridge.grant_server();
  // Granting the server does not give server_page the setup commands.
  EXPECT_EQ(text_of(bridge.call(server_page(), "finish_setup", good_setup)),
            "error Command finish_setup not allowed by the app's permissions");
  EXPECT_EQ(text_of(bridge.call(server_page(), "get_setup", Json::object())),
            "error Command get_setup not allowed by the app's permissions");

  // None of the refused calls left a trace: no settings file, no navigation, no protection change,
  // no presence call.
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
    Body body;
    std::string expected;
  };
  // Errors follow the handler's reading order. serverUrl is read first, so a non-object or an
  // empty body reports serverUrl. openAtLogin comes next and acceptedVersion last. The window
  // check runs before any key, and before the payload type check: bytes from a child web view
  // report `window`, while bytes from the main one report the payload.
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
  // Fresh bridge per row with the server granted, so every server_page row passes permissions and
  // fails on its arguments.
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
  // Before any setup, get_setup still answers with a server URL, openAtLogin true, the current
  // platform, the shell's tray_host (true by default) and the shortcut state (false).
  EXPECT_EQ(text_of(bridge.call(packaged_page(), "get_setup", RawBytes{})),
            R"(ok {"serverUrl":"http://localhost:3000","openAtLogin":true,"platform":")" +
                std::string(setup::platform_name(current_platform())) + "\",\"tray\":true,\"shortcut\":false}");
  // A desktop without a tray host: the wizard must not promise an icon; with the
  // shortcut registered it may promise the key.
  bridge.shell.tray_host = false;
  bridge.state.set_quick_search_shortcut(true);
  EXPECT_TRUE(text_of(bridge.call(packaged_page(), "get_setup", RawBytes{}))
                  .ends_with(R"(,"tray":false,"shortcut":true})"));
  // An outdated acceptedVersion is refused even though the unknown "extra" key is ignored.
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
  // The saved server URL gains a trailing slash before the window navigates there.
  EXPECT_EQ(bridge.shell.navigations[0].url, "http://localhost:3000/");

  // The wizard now holds the server set too; the server page has it by its origin.
  EXPECT_EQ(text_of(bridge.call(server_page(), "set_screen_protection", Json{{"enabled", false}})), "ok null");
  EXPECT_EQ(bridge.shell.protection.at("main"), false);
  EXPECT_EQ(text_of(bridge.call(server_page(), "open_in_browser", Json{{"path", "/x?y=1"}})), "ok null");
  EXPECT_EQ(bridge.shell.opened, std::vector<std::string>{"http://localhost:3000/x?y=1"});
  // A path starting with "//" would leave the server's origin, so it is refused.
  EXPECT_EQ(text_of(bridge.call(server_page(), "open_in_browser", Json{{"path", "//evil.test"}})),
            "error Not a Kelvo page");
}

// The page hears the opener's outcome, not an early null.
TEST(Dispatcher, OpenInBrowserAnswersWhenTheOpenerHasFinished) {
  Bridge bridge;
  bridge.grant_server();
  // The fake opener holds each open until finish_opens, so the test can check that no answer
  // arrives before then.
  bridge.shell.hold_opens = true;
  bridge.shell.open_error = "Operation not supported";
  std::vector<Answer> answers;
  bridge.dispatcher.dispatch({server_page(), "open_in_browser", arguments_of(Json{{"path", "/help"}})},
                             [&](Answer a) { answers.push_back(std::move(a)); });
  EXPECT_EQ(bridge.shell.opened, std::vector<std::string>{"http://localhost:3000/help"});
  EXPECT_TRUE(answers.empty());
  bridge.shell.finish_opens();
  ASSERT_EQ(answers.size(), 1U);
  // The opener's error text reaches the page unchanged.
  EXPECT_EQ(text_of(answers[0]), "error Operation not supported");

  bridge.shell.open_error.reset();
  bridge.dispatcher.dispatch({server_page(), "open_in_browser", arguments_of(Json{{"path", "/help"}})},
                             [&](Answer a) { answers.push_back(std::move(a)); });
  // With no error set, the answer still waits for the opener to finish.
  EXPECT_EQ(answers.size(), 1U);
  bridge.shell.finish_opens();
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(text_of(answers[1]), "ok null");
}

TEST(Dispatcher, PresenceRunsOnAWorkerAndAnswersOnTheMainThread) {
  Bridge bridge;
  bridge.grant_server();
  std::optional<Answer> answer;
  std::optional<std::thread::id> answered_on;
  bridge.dispatcher.dispatch({server_page(), "set_presence", arguments_of(Json{{"status", "browsing"}})},
                             [&](Answer a) {
                               answer.emplace(std::move(a));
                               answered_on = std::this_thread::get_id();
                             });
  // The worker hands the answer to the main thread; it never calls it itself.
  EXPECT_FALSE(answer.has_value());
  ASSERT_EQ(bridge.shell.run_posted(1), 1U);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(text_of(*answer), "ok false");
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  EXPECT_EQ(bridge.presence_calls, 1);
  ASSERT_TRUE(bridge.presence_thread.has_value());
  EXPECT_NE(*bridge.presence_thread, std::this_thread::get_id());
  EXPECT_EQ(bridge.presence_status, presence::PresenceStatus::browsing);
}

TEST(Dispatcher, PresenceStatusIsReadLikeEveryArgument) {
  struct Row {
    const char* name;
    Body body;
    std::optional<presence::PresenceStatus> status;
  };
  // A missing status, null, JSON null instead of an object, and unrelated members all clear the
  // presence (nullopt). A status can be given as a plain name or as a map with one key.
  const std::vector<Row> clears_or_sets = {
      {"no arguments", Json::object(), std::nullopt},
      {"null", Json{{"status", nullptr}}, std::nullopt},
      {"other members only", Json{{"other", 1}}, std::nullopt},
      {"JSON null instead of an object", Json(), std::nullopt},
      {"a key", Json{{"status", "breach-check"}}, presence::PresenceStatus::breach_check},
      {"the map form", Json{{"status", Json{{"codes", nullptr}}}}, presence::PresenceStatus::codes},
  };
  for (const Row& row : clears_or_sets) {
    Bridge bridge;
    bridge.grant_server();
    // Preset to locked, so clearing to nullopt is visible.
    bridge.presence_status = presence::PresenceStatus::locked;
    EXPECT_EQ(text_of(bridge.call_worker(server_page(), "set_presence", row.body)), "ok false") << row.name;
    EXPECT_EQ(bridge.presence_status, row.status) << row.name;
  }

  const std::string prefix = "invalid args `status` for command `set_presence`: ";
  // Names are case-sensitive, a map must have exactly one key, and numbers are refused. These
  // answer inside dispatch, and the handler is never reached.
  const std::vector<std::pair<Body, std::string>> refused = {
      {Json{{"status", "Locked"}}, prefix + "unknown variant `Locked`, expected one of `locked`, `browsing`, "
                                            "`security`, `breach-check`, `codes`, `importing`, `settings`"},
      {Json{{"status", Json{{"locked", nullptr}, {"codes", nullptr}}}},
       prefix + "invalid value: map, expected map with a single key"},
      {Json{{"status", 5}}, prefix + "invalid type: integer `5`, expected string or map"},
      {RawBytes{{'{', '}'}},
       "command set_presence expected a value for key status but the IPC call used a bytes payload"},
  };
  for (const auto& [body, expected] : refused) {
    Bridge bridge;
    bridge.grant_server();
    EXPECT_EQ(text_of(bridge.call(server_page(), "set_presence", body)), "error " + expected);
    EXPECT_EQ(bridge.presence_calls, 0) << expected;
  }
}

TEST(Dispatcher, MalformedArgumentTextIsAnInvalidArgumentsError) {
  struct Row {
    const char* name;
    shell::Caller caller;
    const char* command;
    std::string text;
    std::string expected;
  };
  const std::string not_json = "the arguments are not valid JSON";
  // Each row must answer inside dispatch, set_presence included, so the text is parsed before any
  // worker hand-off. The error names the first key that command would read.
  const std::vector<Row> table = {
      // JSON.stringify writes a lone surrogate as an escape that no UTF-8 text can hold.
      {"lone surrogate", server_page(), "set_presence", R"({"status":"\ud800"})",
       "invalid args `status` for command `set_presence`: " + not_json},
      {"cut short", server_page(), "set_presence", R"({"status":)",
       "invalid args `status` for command `set_presence`: " + not_json},
      {"trailing text", server_page(), "set_screen_protection", R"({"enabled":false} x)",
       "invalid args `enabled` for command `set_screen_protection`: " + not_json},
      {"invalid UTF-8", server_page(), "open_in_browser", "{\"path\":\"/\xff\"}",
       "invalid args `path` for command `open_in_browser`: " + not_json},
      {"empty text", packaged_page(), "finish_setup", "",
       "invalid args `serverUrl` for command `finish_setup`: " + not_json},
      {"listen with garbage", server_page(), kEventListen, "{event:1}",
       "invalid args `event` for command `event:listen`: " + not_json},
  };
  for (const Row& row : table) {
    Bridge bridge;
    bridge.grant_server();
    std::optional<Answer> answer;
    bridge.dispatcher.dispatch({row.caller, row.command, row.text}, [&](Answer a) { answer.emplace(std::move(a)); });
    ASSERT_TRUE(answer.has_value()) << row.name;
    EXPECT_EQ(text_of(*answer), "error " + row.expected) << row.name;
    EXPECT_EQ(bridge.presence_calls, 0) << row.name;
    EXPECT_TRUE(bridge.shell.protection.empty()) << row.name;
    EXPECT_TRUE(bridge.shell.opened.empty()) << row.name;
  }
}

TEST(Dispatcher, PageEventCommandsAnswerWhatTheyDo) {
  Bridge bridge;
  const std::string unsupported = "error Pages cannot send page events in Kelvo; only the app sends them";
  struct Row {
    const char* name;
    const char* command;
    Body body;
    std::string expected;
  };
  const std::vector<Row> table = {
      {"listen", kEventListen, Json{{"event", "kelvo://lock"}}, "ok null"},
      {"listen to a bad name", kEventListen, Json{{"event", "kelvo lock"}}, "error invalid event name"},
      {"listen without a name", kEventListen, Json::object(),
       "error invalid args `event` for command `event:listen`: command event:listen missing required key event"},
      {"unlisten", kEventUnlisten, Json{{"event", "kelvo://lock"}, {"eventId", 3}}, "ok null"},
      {"unlisten without an id", kEventUnlisten, Json{{"event", "kelvo://lock"}},
       "error invalid args `eventId` for command `event:unlisten`: command event:unlisten missing required key "
       "eventId"},
      {"unlisten with a text id", kEventUnlisten, Json{{"event", "kelvo://lock"}, {"eventId", "3"}},
       "error invalid args `eventId` for command `event:unlisten`: invalid type: string \"3\", expected an "
       "integer"},
      {"emit", kEventEmit, Json{{"event", "kelvo://lock"}}, unsupported},
      {"emit to", kEventEmitTo, Json{{"event", "kelvo://lock"}, {"target", "main"}}, unsupported},
  };
  // Only with the server's set, which holds the shell's page-event set.
  for (const Row& row : table) {
    // Without a server set, every page-event command is refused with the standard not-allowed
    // text.
    EXPECT_EQ(text_of(bridge.call(server_page(), row.command, row.body)),
              "error " + not_allowed_text(row.command))
        << row.name;
  }
  bridge.grant_server();
  for (const Row& row : table) {
    // Once granted, listen and unlisten check their arguments, while emit and emit-to always
    // answer with the fixed refusal.
    EXPECT_EQ(text_of(bridge.call(server_page(), row.command, row.body)), row.expected) << row.name;
  }
}

TEST(Dispatcher, TheTableHoldsTheCataloguesCommandsAndTheShellsEventCommands) {
  std::set<std::string_view> catalogue;
  for (const Permission& permission : packaged_config().permissions) catalogue.insert(permission.command);
  catalogue.insert({kEventListen, kEventUnlisten, kEventEmit, kEventEmitTo});
  const std::vector<std::string_view> names = command_names();
  // Compared as sets, so every catalogue command has an entry and nothing extra does.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), catalogue);
  // The size check catches a name listed twice, which the set comparison would hide.
  EXPECT_EQ(names.size(), catalogue.size());
}

TEST(Dispatcher, ShutdownDropsQueuedCallsAndAnswersNothingMore) {
  Bridge bridge;
  bridge.grant_server();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> first = true;
  // Every call blocks on the gate. Only the first to enter signals entered, which tells the test
  // that one call is inside the handler.
  bridge.presence_gate = [&entered, &first, gate] {
    if (first.exchange(false)) entered.set_value();
    gate.wait();
  };
  int answers = 0;
  for (int i = 0; i < 4; ++i) {
    // Four calls, more than the workers can run at once, so some stay queued.
    bridge.dispatcher.dispatch({server_page(), "set_presence", R"({"status":"locked"})"}, [&](Answer) { ++answers; });
  }
  // Two workers: one call is inside the handler, the others wait.
  entered.get_future().wait();
  // The cut-short step releases the call in flight, as Presence::shutdown does.
  bridge.dispatcher.shutdown([&release] { release.set_value(); });
  // Queued calls were dropped; the running ones hand their answers to the main
  // thread, to be dropped there.
  EXPECT_LE(bridge.shell.run_posted(), 2U);
  EXPECT_EQ(answers, 0);
  EXPECT_LE(bridge.presence_calls, 2) << "queued calls ran after the shutdown";

  // After shutdown, even a synchronous command gives no answer.
  bridge.dispatcher.dispatch({packaged_page(), "get_setup", std::string("{}")}, [&](Answer) { ++answers; });
  EXPECT_EQ(answers, 0);
}

}  // namespace
}  // namespace kelvo::bridge
