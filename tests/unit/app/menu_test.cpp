// The tray menu's actions and the quick-search shortcut, through the handlers that
// start-up gave the recording backend.

#include "app/menu.h"

#include "unit/app/app_harness.h"
#include "app/startup.h"
#include "setup/server_address.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelvo::app {
namespace {

using Log = std::vector<std::string>;
using testing::AppHarness;
using testing::FakeShell;

// Calls from the packaged wizard and from the server page, both in the main window.
const shell::Caller kWizard{"main", "main", true, "app://localhost/index.html", true, true};
const shell::Caller kServerPage{"main", "main", true, "https://vault.test/app", false, true};

// Starts the app on a completed setup and runs `act` once start-up is done, with the
// backend's record cleared.
testing::Outcome after_start(const AppHarness& harness, const std::function<void(FakeShell&)>& act,
                             const std::function<void(FakeShell&)>& arrange = {}) {
  // The stored server has a trailing slash; the navigation checks below use that exact URL.
  harness.write_settings({"https://vault.test/", setup::legal_version()});
  return harness.launch({.arrange = arrange, .while_running = [&](FakeShell& shell) {
                           shell.log.clear();
                           act(shell);
                         }});
}

// Gives "no answer" for an error as well as for a missing answer, so a prefix check fails on
// either.
std::string get_setup(FakeShell& shell) {
  std::optional<shell::Answer> answer;
  shell.bridge({kWizard, "get_setup", std::string("{}")}, [&](shell::Answer a) { answer.emplace(std::move(a)); });
  return answer && answer->ok() ? answer->value() : std::string("no answer");
}

// What the menu shows is checked as a StatusNotifier host sees it (tests/e2e); here,
// that every item start-up gives the tray does something when chosen.
TEST(TrayMenu, EveryItemShownHasAnAction) {
  // Counts the non-separator entries; each must log at least one step when chosen, and there must
  // be exactly four.
  const AppHarness harness;
  std::size_t items = 0;
  (void)harness.launch({.while_running = [&](FakeShell& shell) {
    ASSERT_TRUE(shell.tray.has_value());
    EXPECT_EQ(shell.tray->id, "kelvo");
    EXPECT_EQ(shell.tray->tooltip, "Kelvo");
    for (const shell::MenuEntry& entry : shell.tray->menu) {
      if (entry.kind == shell::MenuEntry::Kind::separator) continue;
      ++items;
      shell.log.clear();
      shell.tray->on_activate(entry.id);
      EXPECT_FALSE(shell.log.empty()) << entry.label;
    }
  }});
  EXPECT_EQ(items, 4U);
}

// Menu ids match exactly: "Open", the empty id and "quick-search" do nothing. Lock emits the lock
// event and clears the clipboard without showing or hiding the window.
TEST(TrayMenu, EachActionDoesExactlyItsOperations) {
  const std::string wizard = wizard_url();
  struct Case {
    const char* id;
    Log expected;
  } cases[] = {
      {"open", {"show main"}},
      {"lock", {"emit kelvo://lock", "clear clipboard"}},  // never shows or hides the window
      {"setup", {"navigate main " + wizard, "show main"}},
      {"quit", {"clear clipboard", "quit 0"}},
      {"Open", {}},
      {"", {}},
      {"quick-search", {}},
  };
  for (const auto& c : cases) {
    const AppHarness harness;
    const testing::Outcome outcome = after_start(harness, [&](FakeShell& shell) { shell.tray->on_activate(c.id); });
    EXPECT_EQ(outcome.log, c.expected) << c.id;
  }
}

TEST(TrayMenu, RerunSetupSavesAndForgetsBeforeShowingTheWizard) {
  const AppHarness harness;
  const setup::Settings forgotten{"https://vault.test/", std::nullopt};
  const testing::Outcome outcome = after_start(harness, [&](FakeShell& shell) {
    // Run twice so that rerunning setup from an already forgotten state behaves the same.
    for (int run = 1; run <= 2; ++run) {
      std::optional<std::string> file_at_navigation;
      std::optional<bool> server_admitted;
      // Captures the file and the policy when navigation starts, proving the save and the
      // withdrawn grant both come before the wizard loads.
      shell.on_navigate = [&] {
        file_at_navigation = testing::read_file(harness.settings_file());
        server_admitted = shell.windows.at("main").options.navigation("https://vault.test/");
      };
      shell.log.clear();
      shell.tray->on_activate("setup");
      EXPECT_EQ(shell.log, (Log{"navigate main " + wizard_url(), "show main"})) << run;
      // Saved and forgotten before the wizard loads.
      EXPECT_EQ(file_at_navigation, setup::serialize_settings(forgotten)) << run;
      EXPECT_EQ(server_admitted, false) << run;
      EXPECT_TRUE(shell.is_visible("main"));
      // Without an acceptance, the wizard proposes opening at login again.
      EXPECT_TRUE(get_setup(shell).starts_with(R"({"serverUrl":"https://vault.test/","openAtLogin":true,)")) << run;
    }
  });
  // The acceptance stays cleared and the URL kept after both runs.
  EXPECT_EQ(setup::load_settings_from(harness.settings_file()), forgotten);
}

TEST(TrayMenu, RerunSetupIgnoresFailures) {
  const AppHarness harness;
  const testing::Outcome outcome = after_start(harness, [&](FakeShell& shell) {
    // A folder where the file should be: the save fails.
    std::filesystem::remove(harness.settings_file());
    // A folder where the file was makes the save fail; with navigation failing too, the tray still
    // logs the navigate and show, and the server is still no longer admitted.
    std::filesystem::create_directories(harness.settings_file() / "x");
    shell.navigate_error = "navigation failed";
    shell.tray->on_activate("setup");
    EXPECT_EQ(shell.log, (Log{"navigate main " + wizard_url(), "show main"}));
    EXPECT_FALSE(shell.windows.at("main").options.navigation("https://vault.test/"));
    EXPECT_TRUE(get_setup(shell).starts_with(R"({"serverUrl":"https://vault.test/","openAtLogin":true,)"));
  });
  // Neither failure ends the app.
  EXPECT_EQ(outcome.status, 0);
}

TEST(TrayMenu, RerunSetupWithoutMainWindowSkipsNavigation) {
  const AppHarness harness;
  const testing::Outcome outcome = after_start(harness, [&](FakeShell& shell) {
    // The policy is copied before the windows are cleared so it can still be checked afterwards.
    const shell::NavigationHandler policy = shell.windows.at("main").options.navigation;
    shell.windows.clear();
    shell.tray->on_activate("setup");
    EXPECT_EQ(shell.log, Log{});
    // With no main window nothing is logged, yet the server's grant is withdrawn.
    EXPECT_FALSE(policy("https://vault.test/"));
  });
  EXPECT_EQ(outcome.status, 0);
}

// Every way of locking or quitting leaves no copy of the vault's on the clipboard:
// the tray, the desktop entry's actions, the application menu's quit (and the
// termination signals, which take that path).
TEST(Clipboard, LockAndEveryQuitClearTheVaultsCopy) {
  // clipboard_holder is set to "page" before each action; every case must leave it empty.
  struct Case {
    const char* name;
    std::function<void(FakeShell&)> act;
    Log expected;
  } cases[] = {
      {"tray lock", [](FakeShell& s) { s.tray->on_activate("lock"); }, {"emit kelvo://lock", "clear clipboard"}},
      {"entry lock", [](FakeShell& s) { s.hooks.on_menu_action("lock"); }, {"emit kelvo://lock", "clear clipboard"}},
      {"tray quit", [](FakeShell& s) { s.tray->on_activate("quit"); }, {"clear clipboard", "quit 0"}},
      {"entry quit", [](FakeShell& s) { s.hooks.on_menu_action("quit"); }, {"clear clipboard", "quit 0"}},
      {"app menu quit", [](FakeShell& s) { s.hooks.on_quit_requested(); }, {"clear clipboard", "quit 0"}},
  };
  for (const auto& c : cases) {
    const AppHarness harness;
    std::string holder_after;
    const testing::Outcome outcome = after_start(harness, [&](FakeShell& shell) {
      shell.clipboard_holder = "page";
      c.act(shell);
      holder_after = shell.clipboard_holder;
    });
    EXPECT_EQ(outcome.log, c.expected) << c.name;
    EXPECT_EQ(holder_after, "") << c.name;
  }
  // Opening the window or the wizard is no reason to empty the clipboard.
  for (const char* id : {"open", "setup"}) {
    const AppHarness harness;
    const testing::Outcome outcome = after_start(harness, [&](FakeShell& shell) { shell.tray->on_activate(id); });
    EXPECT_EQ(std::count(outcome.log.begin(), outcome.log.end(), "clear clipboard"), 0) << id;
  }
}

TEST(TrayMenu, LockDeliveryFailureIsIgnored) {
  const AppHarness harness;
  const testing::Outcome outcome = after_start(
      harness,
      [](FakeShell& shell) {
        // Every emit fails here; both locks still log the emit and the clipboard clear, and the
        // window stays visible.
        shell.tray->on_activate("lock");
        shell.tray->on_activate("lock");
        EXPECT_EQ(shell.log, (Log{"emit kelvo://lock", "clear clipboard", "emit kelvo://lock", "clear clipboard"}));
        EXPECT_TRUE(shell.is_visible("main"));
      },
      [](FakeShell& shell) { shell.emit_error = "no listener"; });
  // A failed lock delivery does not end the app.
  EXPECT_EQ(outcome.status, 0);
}

TEST(QuickSearch, PressShowsThenEmitsReleaseDoesNothing) {
  using shell::ShortcutState;
  struct Case {
    const char* name;
    std::vector<ShortcutState> states;
    Log expected;
  } cases[] = {
      {"press", {ShortcutState::pressed}, {"show main", "emit kelvo://quick-search"}},
      {"release", {ShortcutState::released}, {}},
      {"press and release",
       {ShortcutState::pressed, ShortcutState::released},
       {"show main", "emit kelvo://quick-search"}},
      {"two presses",
       {ShortcutState::pressed, ShortcutState::released, ShortcutState::pressed, ShortcutState::released},
       {"show main", "emit kelvo://quick-search", "show main", "emit kelvo://quick-search"}},
  };
  for (const auto& c : cases) {
    const AppHarness harness;
    const testing::Outcome outcome = after_start(
        harness,
        [&](FakeShell& shell) {
          // The server's page, loaded, listens for the event.
          shell.bridge({kServerPage, "event:listen", std::string(R"({"event":"kelvo://quick-search"})")},
                       [](const shell::Answer&) {});
          (void)shell.hide_window("main");
          shell.log.clear();
          // Each press shows the window and then emits; a release logs nothing, so two presses
          // give two pairs.
          for (auto state : c.states) shell.shortcut(state);
          EXPECT_EQ(shell.log, c.expected) << c.name;
          // A failed delivery changes nothing: the server is still admitted.
          EXPECT_TRUE(shell.windows.at("main").options.navigation("https://vault.test/x")) << c.name;
        },
        [](FakeShell& shell) { shell.emit_error = "no listener"; });
    EXPECT_EQ(outcome.status, 0) << c.name;
  }
}

}  // namespace
}  // namespace kelvo::app
