// Start-up and the lifecycle handlers, driven through app::run over the recording
// backend: the order of the start-up steps, the exit messages, reopen, close and quit.

#include "unit/app/app_harness.h"
#include "app/startup.h"
#include "setup/server_address.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kelvo::app {
namespace {

using Log = std::vector<std::string>;
using testing::AppHarness;
using testing::FakeShell;
using testing::Launch;

// A call from the stored server's page in the main window; server_granted and the quit test below
// use it to stand for the vault page.
const shell::Caller kServerPage{"main", "main", true, "https://vault.test/app", false};

// Whether a page of the server may listen for page events: the server set is granted.
bool server_granted(FakeShell& shell) {
  // Stays empty if the bridge never calls back, so an unanswered listen and a refused one both
  // count as not granted.
  std::optional<shell::Answer> answer;
  shell.bridge({kServerPage, "event:listen", R"({"event":"kelvo://lock"})"},
               [&](shell::Answer a) { answer.emplace(std::move(a)); });
  return answer && answer->ok();
}

// The full record of a start-up that succeeds, in order: bridge, run, icon, the main window at
// `url` with its visibility, capture protection, tray, shortcut. Logs are compared whole, so an
// added, dropped or reordered step fails every test that uses this.
Log started_on(const std::string& url, const char* visibility) {
  return {"bridge", "run", "icon 32x32", "window main " + url + " " + visibility, "protect main on", "tray kelvo",
          "shortcut"};
}

// With no settings written the wizard opens shown, the process exits 0 and nothing is reported;
// the config checks pin the identifiers given to the backend build.
TEST(Startup, StepsInOrderOnAFirstRun) {
  const AppHarness harness;
  const testing::Outcome outcome = harness.launch({});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.log, started_on(wizard_url(), "shown"));
  EXPECT_TRUE(outcome.reports.empty());
  ASSERT_TRUE(outcome.config.has_value());
  EXPECT_EQ(outcome.config->application_id, "app.kelvo.desktop");
  EXPECT_EQ(outcome.config->application_name, "Kelvo");
  EXPECT_EQ(outcome.config->bridge_object_name, "kelvo");
  EXPECT_FALSE(outcome.config->automation);
}

TEST(Startup, TheServerOriginIsGrantedAndStoredBeforeTheWindowExists) {
  const AppHarness harness;
  harness.write_settings({"https://vault.test/app", setup::legal_version()});
  std::optional<bool> granted;
  std::optional<bool> admitted;
  std::optional<shell::WindowOptions> window;
  // on_create_window runs while the window is being made, so `granted` and `admitted` capture the
  // state at that moment: the grant and the navigation policy must already be in place before the
  // window exists.
  const testing::Outcome outcome = harness.launch({.arrange = [&](FakeShell& shell) {
    shell.on_create_window = [&](const shell::WindowOptions& options) {
      granted = server_granted(shell);
      // Another path on the same origin as the stored server is admitted by the window's
      // navigation policy.
      admitted = options.navigation("https://vault.test/other");
      window = options;
    };
  }});
  EXPECT_EQ(outcome.log, started_on("https://vault.test/app", "shown"));
  EXPECT_EQ(granted, true);
  EXPECT_EQ(admitted, true);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->title, "Kelvo");
  EXPECT_EQ((std::vector<int>{window->width, window->height, window->min_width, window->min_height}),
            (std::vector<int>{1280, 820, 900, 600}));
}

// Each row is a start-up where setup is due or the stored server is not used: an acceptance older
// than legal_version, a KELVO_URL that is rejected, or a KELVO_URL that overrides. In every row
// the server set is not granted and the settings file is left as written.
TEST(Startup, WizardWithoutGrantWhenSetupIsDue) {
  const std::string current = setup::legal_version();
  struct Row {
    const char* name;
    std::optional<setup::Settings> settings;
    std::map<std::string, std::string> env;
    std::string url;
  };
  const std::vector<Row> table = {
      {"stale acceptance", setup::Settings{"https://vault.test/app", "1999-01-01"}, {}, wizard_url()},
      {"invalid KELVO_URL", setup::Settings{"https://vault.test/app", current}, {{"KELVO_URL", "http://evil.test"}},
       wizard_url()},
      {"KELVO_URL overrides without being stored", setup::Settings{"https://vault.test/app", current},
       {{"KELVO_URL", "http://localhost:3000"}}, "http://localhost:3000/"},
  };
  for (const Row& row : table) {
    // A fresh harness per row keeps each row's settings file and environment apart.
    const AppHarness harness;
    if (row.settings) harness.write_settings(*row.settings);
    std::optional<bool> granted;
    const testing::Outcome outcome = harness.launch({.env = row.env, .arrange = [&](FakeShell& shell) {
      shell.on_create_window = [&](const shell::WindowOptions&) { granted = server_granted(shell); };
    }});
    EXPECT_EQ(outcome.log, started_on(row.url, "shown")) << row.name;
    EXPECT_EQ(granted, false) << row.name;
    // Reading the file back equal to row.settings shows start-up wrote nothing in any row,
    // including the override.
    EXPECT_EQ(setup::load_settings_from(harness.settings_file()), row.settings) << row.name;
  }
}

TEST(Startup, HiddenChangesOnlyTheWindowsVisibility) {
  const AppHarness harness;
  harness.write_settings({"https://vault.test/app", setup::legal_version()});
  // Only the exact argument "--hidden", at any position, hides the window; "--Hidden" and
  // "--hidden=1" leave it shown, and every other start-up step stays the same.
  for (const auto& [args, visibility] : std::vector<std::pair<std::vector<std::string>, const char*>>{
           {{"--hidden"}, "hidden"},
           {{"x", "--hidden"}, "hidden"},
           {{"--Hidden"}, "shown"},
           {{"--hidden=1"}, "shown"},
       }) {
    // One harness serves all rows: the settings file is the same for each launch.
    const testing::Outcome outcome = harness.launch({.args = args});
    EXPECT_EQ(outcome.log, started_on("https://vault.test/app", visibility)) << args.back();
  }
}

// Each row makes one backend step fail with "boom". The log stops after that step, the clipboard
// is cleared, the process quits with 101 and the one report is "Failed to setup app: boom"; the
// app never reaches its running phase.
TEST(Startup, FailuresEndTheProcessWithTheirMessage) {
  struct Row {
    const char* name;
    std::function<void(FakeShell&)> arrange;
    Log log;
  };
  // The steps logged before any row's failure; `with` appends a row's own tail to them.
  const Log before_window = {"bridge", "run", "icon 32x32", "window main " + wizard_url() + " shown"};
  auto with = [&](Log tail) {
    Log log = before_window;
    log.insert(log.end(), tail.begin(), tail.end());
    return log;
  };
  // A failed window logs no protection step, a failed protection is logged as attempted, and a
  // failed tray is logged before the quit; none of the rows reaches the shortcut step.
  const std::vector<Row> table = {
      {"window", [](FakeShell& s) { s.window_error = "boom"; }, with({"clear clipboard", "quit 101"})},
      {"capture protection", [](FakeShell& s) { s.protection_error = "boom"; }, with({"protect main on", "clear clipboard", "quit 101"})},
      {"tray", [](FakeShell& s) { s.tray_error = "boom"; }, with({"protect main on", "tray kelvo", "clear clipboard", "quit 101"})},
  };
  for (const Row& row : table) {
    const AppHarness harness;
    bool ran = false;
    const testing::Outcome outcome =
        harness.launch({.arrange = row.arrange, .while_running = [&](FakeShell&) { ran = true; }});
    EXPECT_EQ(outcome.status, 101) << row.name;
    EXPECT_EQ(outcome.reports, Log{"Failed to setup app: boom"}) << row.name;
    EXPECT_EQ(outcome.log, row.log) << row.name;
    EXPECT_FALSE(ran) << row.name;
  }
}

// Neither a taken shortcut nor a desktop that cannot hide windows from capture is a
// failure: start-up goes on to the end and the app runs. The wizard learns whether
// the shortcut was registered.
TEST(Startup, WhatStartUpIgnores) {
  struct Row {
    const char* name;
    std::function<void(FakeShell&)> arrange;
    const char* shortcut_member;
  };
  // shortcut_member is the end of the wizard's get_setup answer: "shortcut":false when
  // registration failed, true when only capture protection is missing.
  const std::vector<Row> table = {
      {"a taken shortcut", [](FakeShell& s) { s.shortcut_error = "taken"; }, R"("shortcut":false})"},
      {"a desktop that cannot hide windows", [](FakeShell& s) { s.protection_supported = false; },
       R"("shortcut":true})"},
  };
  // The packaged wizard page in the main window, allowed to call get_setup.
  const shell::Caller wizard{"main", "main", true, "app://localhost/index.html", true, true};
  for (const Row& row : table) {
    const AppHarness harness;
    bool ran = false;
    std::optional<shell::Answer> setup;
    const testing::Outcome outcome = harness.launch({.arrange = row.arrange, .while_running = [&](FakeShell& shell) {
                                                       ran = true;
                                                       shell.bridge({wizard, "get_setup", std::string("{}")},
                                                                    [&](shell::Answer a) { setup.emplace(std::move(a)); });
                                                     }});
    EXPECT_EQ(outcome.status, 0) << row.name;
    EXPECT_TRUE(outcome.reports.empty()) << row.name;
    EXPECT_EQ(outcome.log, started_on(wizard_url(), "shown")) << row.name;
    EXPECT_TRUE(ran) << row.name;
    ASSERT_TRUE(setup && setup->ok()) << row.name;
    // ends_with checks only the last member of the answer, so the rest of its content does not
    // affect this test.
    EXPECT_TRUE(setup->value().ends_with(row.shortcut_member)) << row.name << ": " << setup->value();
  }
}

TEST(Startup, ABackendThatCannotBeBuiltEndsWithItsError) {
  const AppHarness harness;
  // build_error makes the backend fail to build; the process ends with 101 and the build error as
  // its one report.
  const testing::Outcome outcome = harness.launch({.args = {"--automation"}, .build_error = "cannot open the display"});
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.reports, Log{"error while building Kelvo: cannot open the display"});
  // The config is still captured before the build fails, so "--automation" can be seen set on it.
  ASSERT_TRUE(outcome.config.has_value());
  EXPECT_TRUE(outcome.config->automation);
}

TEST(Startup, PackagedPagesAreServedWithTheirPolicy) {
  const AppHarness harness;
  // The "stop here" build error only ends the launch once the config is captured, so its packaged
  // resources can be queried without running the app.
  const testing::Outcome outcome = harness.launch({.build_error = "stop here"});
  ASSERT_TRUE(outcome.config.has_value());
  const auto page = outcome.config->packaged_resources("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->content_type, "text/html");
  ASSERT_TRUE(page->content_security_policy.has_value());
  EXPECT_TRUE(page->content_security_policy->starts_with("default-src 'self'"));
  // An unknown packaged path gives no resource rather than an empty page.
  EXPECT_FALSE(outcome.config->packaged_resources("/missing.html").has_value());
}

TEST(Lifecycle, CloseHidesReopenShowsAndQuitEnds) {
  const AppHarness harness;
  std::optional<bool> cancelled;
  const testing::Outcome outcome = harness.launch({.while_running = [&](FakeShell& shell) {
    // Clearing the record leaves only what the three handlers do.
    shell.log.clear();
    // A close request on the main window is cancelled (true) and the window hidden instead, which
    // keeps the app running in the tray.
    cancelled = shell.hooks.on_close_requested("main");
    EXPECT_FALSE(shell.is_visible("main"));
    shell.hooks.on_reopen();
    EXPECT_TRUE(shell.is_visible("main"));
    shell.hooks.on_quit_requested();
  }});
  EXPECT_EQ(cancelled, true);
  // Quitting always clears the clipboard before quitting with status 0.
  EXPECT_EQ(outcome.log, (Log{"hide main", "show main", "clear clipboard", "quit 0"}));
  EXPECT_EQ(outcome.status, 0);
}

TEST(Lifecycle, NoPageCallIsAnsweredOnceQuitStarted) {
  const AppHarness harness;
  harness.write_settings({"https://vault.test/app", setup::legal_version()});
  int answers = 0;
  const testing::Outcome outcome = harness.launch({.while_running = [&](FakeShell& shell) {
    // The tray's quit starts shutting down; the two bridge calls made afterwards must get no
    // answer even once posted work has been run for up to 200 ms.
    shell.tray->on_activate("quit");
    shell.bridge({kServerPage, "set_screen_protection", R"({"enabled":false})"}, [&](shell::Answer) { ++answers; });
    shell.bridge({kServerPage, "set_presence", R"({"status":"locked"})"}, [&](shell::Answer) { ++answers; });
    shell.run_posted(0, std::chrono::milliseconds(200));
  }});
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.log.back(), "quit 0");
}

}  // namespace
}  // namespace kelvo::app
