#include "app/menu.h"

#include "app/startup.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::app {
namespace {

using testing::read_file;
using testing::TempDir;

// Records every operation in order, with what the settings file and the origin held
// at the moment of navigation, so the order of rerun_setup's steps is visible.
struct RecordingContext {
  TempDir dir;
  setup::AppState state{{"https://vault.test/", "2024-05-01"}, "https://vault.test"};
  std::vector<std::string> log;
  bool window_exists = true;
  bool fail_callbacks = false;
  std::string file_at_navigation;
  std::optional<std::string> origin_at_navigation;
  MenuContext context{state, dir / "settings.json"};

  RecordingContext() {
    context.has_main_window = [this] { return window_exists; };
    context.show_main_window = [this] { log.push_back("show"); };
    context.emit_page_event = [this](std::string_view name) -> Status {
      log.push_back("emit " + std::string(name));
      if (fail_callbacks) return Error{"no listener"};
      return Ok{};
    };
    context.navigate_main = [this](std::string_view url) -> Status {
      log.push_back("navigate " + std::string(url));
      if (std::filesystem::is_regular_file(dir / "settings.json")) file_at_navigation = read_file(dir / "settings.json");
      origin_at_navigation = state.server_origin();
      if (fail_callbacks) return Error{"navigation failed"};
      return Ok{};
    };
    context.quit = [this](int code) { log.push_back("quit " + std::to_string(code)); };
  }
};

using Log = std::vector<std::string>;

// What the menu shows is checked as a StatusNotifier host sees it (tests/e2e); here,
// that every item it shows does something when chosen.
TEST(TrayMenu, EveryItemShownHasAnAction) {
  std::size_t items = 0;
  for (const MenuEntry& entry : tray_menu()) {
    if (entry.kind == MenuEntry::Kind::separator) continue;
    ++items;
    RecordingContext recording;
    handle_menu_event(entry.id, recording.context);
    EXPECT_FALSE(recording.log.empty()) << entry.text;
  }
  EXPECT_EQ(items, 4u);
}

TEST(TrayMenu, EachActionDoesExactlyItsOperations) {
  const std::string wizard = wizard_url();
  struct Case {
    const char* id;
    Log expected;
  } cases[] = {
      {"open", {"show"}},
      {"lock", {"emit kelvo://lock"}},  // never shows or hides the window
      {"setup", {"navigate " + wizard, "show"}},
      {"quit", {"quit 0"}},
      {"Open", {}},
      {"", {}},
      {"quick-search", {}},
  };
  for (const auto& c : cases) {
    RecordingContext recording;
    handle_menu_event(c.id, recording.context);
    EXPECT_EQ(recording.log, c.expected) << c.id;
  }
}

TEST(TrayMenu, RerunSetupSavesAndForgetsBeforeShowingTheWizard) {
  RecordingContext recording;
  for (int run = 1; run <= 2; ++run) {
    recording.log.clear();
    handle_menu_event("setup", recording.context);
    EXPECT_EQ(recording.log, (Log{"navigate " + wizard_url(), "show"})) << run;
    EXPECT_EQ(recording.state.settings(), (setup::Settings{"https://vault.test/", std::nullopt})) << run;
    EXPECT_EQ(recording.state.server_origin(), std::nullopt) << run;
    // Saved and forgotten before the wizard loads.
    EXPECT_EQ(recording.file_at_navigation,
              setup::serialize_settings({"https://vault.test/", std::nullopt}))
        << run;
    EXPECT_EQ(recording.origin_at_navigation, std::nullopt) << run;
  }
  EXPECT_EQ(setup::load_settings_from(recording.dir / "settings.json"),
            (setup::Settings{"https://vault.test/", std::nullopt}));
}

TEST(TrayMenu, RerunSetupIgnoresFailures) {
  RecordingContext recording;
  // A folder where the file should be: the save fails.
  std::filesystem::create_directories(recording.dir / "settings.json" / "x");
  recording.fail_callbacks = true;
  handle_menu_event("setup", recording.context);
  EXPECT_EQ(recording.log, (Log{"navigate " + wizard_url(), "show"}));
  EXPECT_EQ(recording.state.settings().accepted_version, std::nullopt);
  EXPECT_EQ(recording.state.server_origin(), std::nullopt);

  RecordingContext no_folder;
  no_folder.context.settings_path = std::nullopt;
  handle_menu_event("setup", no_folder.context);
  EXPECT_EQ(no_folder.log, (Log{"navigate " + wizard_url(), "show"}));
  EXPECT_EQ(no_folder.state.settings().accepted_version, std::nullopt);
}

TEST(TrayMenu, RerunSetupWithoutMainWindowSkipsNavigation) {
  RecordingContext recording;
  recording.window_exists = false;
  handle_menu_event("setup", recording.context);
  EXPECT_EQ(recording.log, (Log{"show"}));
  EXPECT_EQ(recording.state.server_origin(), std::nullopt);
}

TEST(TrayMenu, LockDeliveryFailureIsIgnored) {
  RecordingContext recording;
  recording.fail_callbacks = true;
  handle_menu_event("lock", recording.context);
  handle_menu_event("lock", recording.context);
  EXPECT_EQ(recording.log, (Log{"emit kelvo://lock", "emit kelvo://lock"}));
}

TEST(TrayMenu, EmptyCallbacksDoNothing) {
  setup::AppState state{{"https://vault.test/", "v"}, "https://vault.test"};
  MenuContext bare{state, std::nullopt};
  for (const auto& entry : tray_menu()) handle_menu_event(entry.id, bare);
  handle_quick_search(ShortcutState::pressed, bare);
  EXPECT_EQ(state.server_origin(), std::nullopt);  // "setup" still ran its state steps
}

TEST(QuickSearch, PressShowsThenEmitsReleaseDoesNothing) {
  struct Case {
    const char* name;
    std::vector<ShortcutState> states;
    Log expected;
  } cases[] = {
      {"press", {ShortcutState::pressed}, {"show", "emit kelvo://quick-search"}},
      {"release", {ShortcutState::released}, {}},
      {"press and release", {ShortcutState::pressed, ShortcutState::released}, {"show", "emit kelvo://quick-search"}},
      {"two presses",
       {ShortcutState::pressed, ShortcutState::released, ShortcutState::pressed, ShortcutState::released},
       {"show", "emit kelvo://quick-search", "show", "emit kelvo://quick-search"}},
  };
  for (const auto& c : cases) {
    RecordingContext recording;
    recording.fail_callbacks = true;  // a failed delivery changes nothing
    for (auto state : c.states) handle_quick_search(state, recording.context);
    EXPECT_EQ(recording.log, c.expected) << c.name;
    EXPECT_EQ(recording.state.server_origin(), "https://vault.test") << c.name;
  }
}

}  // namespace
}  // namespace kelvo::app
