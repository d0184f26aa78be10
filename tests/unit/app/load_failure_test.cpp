// A server page that cannot load: the failure page in its place, what it may ask
// for, and when the app tries the server again.

#include "unit/app/app_harness.h"
#include "app/startup.h"
#include "setup/server_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::app {
namespace {

using Log = std::vector<std::string>;
using testing::AppHarness;
using testing::FakeShell;

// The packaged failure page and a call from it in the main window; the permission test varies this
// caller's fields to check that other callers are refused.
constexpr char kFailurePage[] = "app://localhost/failure.html";
const shell::Caller kFailureCaller{"main", "main", true, kFailurePage, true, true};
const shell::Caller kServerPage{"main", "main", true, "https://vault.test/app", false, true};

// The stored server refused the connection; get_load_failure reports this kind as "no-answer" with
// host "vault.test".
const shell::LoadFailure kRefused{shell::LoadError::connection_refused, "https://vault.test/app", "Connection refused",
                                  true, std::nullopt};

// Answers with Error "no answer" when the bridge never calls back, so a silent command fails ok()
// instead of leaving nothing to check.
shell::Answer call(FakeShell& shell, const shell::Caller& caller, const std::string& command) {
  std::optional<shell::Answer> answer;
  shell.bridge({caller, command, std::string("{}")}, [&](shell::Answer a) { answer.emplace(std::move(a)); });
  return answer.value_or(Error{"no answer"});
}

// True when the app put its own page in place of the engine's.
bool fail(FakeShell& shell, const shell::LoadFailure& failure) {
  // at("main") throws if the main window is gone; load_failed is the handler start-up put on the
  // window's options.
  return shell.windows.at("main").options.load_failed(failure);
}

// Writes a completed setup so the main window opens on the server, then clears the record after
// start-up so only `act`'s steps are compared.
testing::Outcome on_server(const AppHarness& harness, const std::function<void(FakeShell&)>& act) {
  harness.write_settings({"https://vault.test/app", setup::legal_version()});
  return harness.launch({.while_running = [&](FakeShell& shell) {
    shell.log.clear();
    act(shell);
  }});
}

TEST(LoadFailure, TheWindowGetsAnEngineTimeoutAndTheFailurePageStandsInForTheServer) {
  const AppHarness harness;
  (void)on_server(harness, [&](FakeShell& shell) {
    // The window is given kServerLoadTimeoutMs as its load timeout, and before any failure there
    // is nothing to report ("null").
    EXPECT_EQ(shell.windows.at("main").options.load_timeout_ms, kServerLoadTimeoutMs);
    EXPECT_EQ(call(shell, kFailureCaller, "get_load_failure").value(), "null");
    EXPECT_TRUE(fail(shell, kRefused));
    EXPECT_EQ(shell.log, (Log{"navigate main " + std::string(kFailurePage)}));
    // After the failure the page gets its details as JSON, with the kind and the host taken from
    // the failed URL.
    EXPECT_EQ(call(shell, kFailureCaller, "get_load_failure").value(),
              R"({"detail":"Connection refused","host":"vault.test","kind":"no-answer","url":"https://vault.test/app"})");
    // The failure page is packaged: the navigation policy keeps it in the window.
    EXPECT_TRUE(shell.windows.at("main").options.navigation(kFailurePage));
  });
}

// Each row is a failed load that is not the stored server's page: the packaged pages, another
// origin, the same host over http, or no server stored at all. The app leaves all of them to the
// engine, and neither a returning network nor the window being shown triggers a navigation.
TEST(LoadFailure, OtherLoadsKeepTheEnginesHandling) {
  const struct {
    const char* name;
    bool set_up;
    std::string url;
  } table[] = {
      {"the wizard", true, "app://localhost/index.html"},
      {"the failure page itself", true, kFailurePage},
      {"another origin", true, "https://other.test/"},
      {"the same host over http", true, "http://vault.test/app"},
      {"no server stored yet", false, "https://vault.test/app"},
  };
  for (const auto& row : table) {
    const AppHarness harness;
    if (row.set_up) harness.write_settings({"https://vault.test/app", setup::legal_version()});
    const testing::Outcome outcome = harness.launch({.while_running = [&](FakeShell& shell) {
      shell.log.clear();
      EXPECT_FALSE(fail(shell, {shell::LoadError::host_not_found, row.url, "", true, std::nullopt})) << row.name;
      shell.hooks.on_network_available();
      shell.windows.at("main").options.shown();
      EXPECT_EQ(call(shell, kFailureCaller, "get_load_failure").value(), "null") << row.name;
    }});
    EXPECT_EQ(outcome.log, Log{}) << row.name;
  }
}

// A failure moves the window to the failure page; Try again, the network coming back or the window
// being shown each lead to exactly one navigation back to the server.
TEST(LoadFailure, TryAgainReloadsTheFailedPageAndTheAppRetriesOnlyWhileThePageIsUp) {
  const std::string again = "navigate main https://vault.test/app";
  const std::string failed = "navigate main " + std::string(kFailurePage);
  const struct {
    const char* name;
    std::function<void(FakeShell&)> act;
    Log expected;
  } table[] = {
      {"Try again", [](FakeShell& shell) { (void)call(shell, kFailureCaller, "retry_load"); }, {failed, again}},
      {"the network came back", [](FakeShell& shell) { shell.hooks.on_network_available(); }, {failed, again}},
      {"the window shown again", [](FakeShell& shell) { shell.windows.at("main").options.shown(); }, {failed, again}},
      // Once the retry is under way the page is gone: further events wait for its outcome.
      {"events after the retry",
       [](FakeShell& shell) {
         shell.hooks.on_network_available();
         shell.hooks.on_network_available();
         shell.windows.at("main").options.shown();
       },
       {failed, again}},
      {"the retry failing again",
       [](FakeShell& shell) {
         shell.hooks.on_network_available();
         // The retry failing brings the failure page back, so the shown event that follows retries
         // once more.
         fail(shell, kRefused);
         shell.windows.at("main").options.shown();
       },
       {failed, again, failed, again}},
  };
  for (const auto& row : table) {
    const AppHarness harness;
    const testing::Outcome outcome = on_server(harness, [&](FakeShell& shell) {
      fail(shell, kRefused);
      row.act(shell);
    });
    EXPECT_EQ(outcome.log, row.expected) << row.name;
  }
}

TEST(LoadFailure, AFailedNavigationToThePageLeavesTheEnginesHandling) {
  const AppHarness harness;
  (void)on_server(harness, [&](FakeShell& shell) {
    // With navigation broken the failure page cannot be shown, so the engine keeps its own
    // handling.
    shell.navigate_error = "the view is gone";
    EXPECT_FALSE(fail(shell, kRefused));
  });
}

// change_server answers "null", opens the wizard shown, stops admitting the server origin and
// saves the settings with the URL kept but the acceptance cleared.
TEST(LoadFailure, ChangeServerRunsSetupAgainAndForgetsTheFailure) {
  const AppHarness harness;
  (void)on_server(harness, [&](FakeShell& shell) {
    fail(shell, kRefused);
    shell.log.clear();
    EXPECT_EQ(call(shell, kFailureCaller, "change_server").value(), "null");
    EXPECT_EQ(shell.log, (Log{"navigate main " + wizard_url(), "show main"}));
    EXPECT_FALSE(shell.windows.at("main").options.navigation("https://vault.test/app"));
    EXPECT_EQ(setup::load_settings_from(harness.settings_file()),
              (setup::Settings{"https://vault.test/app", std::nullopt}));
    // Nothing left to try again: the window stays on the wizard.
    shell.log.clear();
    // The failure is forgotten: nothing to report, and retry_load, the network or showing the
    // window navigate nowhere.
    EXPECT_EQ(call(shell, kFailureCaller, "get_load_failure").value(), "null");
    (void)call(shell, kFailureCaller, "retry_load");
    shell.hooks.on_network_available();
    shell.windows.at("main").options.shown();
    EXPECT_EQ(shell.log, Log{});
  });
}

TEST(LoadFailure, OnlyPackagedPagesMayAskAndActOnTheirOwnWindow) {
  const AppHarness harness;
  (void)on_server(harness, [&](FakeShell& shell) {
    fail(shell, kRefused);
    shell.log.clear();
    // `framed` differs from kFailureCaller only in its last flag, `other_view` in its view name
    // and third flag; both are refused.
    const shell::Caller framed{"main", "main", true, kFailurePage, true, false};
    const shell::Caller other_view{"main", "other", false, kFailurePage, true, true};
    for (const char* command : {"get_load_failure", "retry_load", "change_server"}) {
      // The server's page gets the permission error text for all three commands.
      EXPECT_EQ(call(shell, kServerPage, command).error(),
                "Command " + std::string(command) + " not allowed by the app's permissions");
      EXPECT_FALSE(call(shell, framed, command).ok()) << command;
    }
    for (const char* command : {"retry_load", "change_server"}) {
      EXPECT_FALSE(call(shell, other_view, command).ok()) << command;
    }
    // No refused command reached the backend.
    EXPECT_EQ(shell.log, Log{});
  });
}

}  // namespace
}  // namespace kelvo::app
