#pragma once
// The tray icon's menu, its actions, and the quick-search shortcut's handler.
// Plain data and logic: the shell renders the entries and reports which id was chosen.

#include "base/result.h"
#include "setup/settings.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace kelvo::app {

inline constexpr std::string_view kTrayIconId = "kelvo";
inline constexpr std::string_view kTrayTooltip = "Kelvo";

inline constexpr std::string_view kQuickSearchEvent = "kelvo://quick-search";
inline constexpr std::string_view kLockEvent = "kelvo://lock";

struct MenuEntry {
  enum class Kind { item, separator };
  Kind kind;
  std::string_view id;    // empty for a separator
  std::string_view text;  // empty for a separator
};

// The tray menu top to bottom. It never changes after creation.
std::span<const MenuEntry> tray_menu();

// What the menu and shortcut handlers do to the application. Members left empty do
// nothing; a callback's error is ignored, as every native action here is best effort.
struct MenuContext {
  MenuContext(setup::AppState& app_state, std::optional<std::filesystem::path> settings_file)
      : state(app_state), settings_path(std::move(settings_file)) {}

  setup::AppState& state;
  std::optional<std::filesystem::path> settings_path;  // where the settings file is saved

  std::function<bool()> has_main_window;                       // the main window exists
  std::function<void()> show_main_window;                      // unminimise, show, focus
  std::function<Status(std::string_view name)> emit_page_event;  // null payload, every page
  std::function<Status(std::string_view url)> navigate_main;   // the main window's web view
  std::function<void(int exit_code)> quit;                     // ends the event loop
};

// Runs the action of the chosen item; ids without an action are ignored.
void handle_menu_event(std::string_view id, MenuContext& context);

// Forgets the acceptance and the server origin, then shows the wizard.
void rerun_setup(MenuContext& context);

enum class ShortcutState { pressed, released };

// Pressed: bring the main window forward, then tell the page to open its search.
void handle_quick_search(ShortcutState state, MenuContext& context);

}  // namespace kelvo::app
