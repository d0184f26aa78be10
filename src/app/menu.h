#pragma once
// The tray icon's menu, its actions, and the quick-search shortcut's handler.

#include "app/app.h"
#include "shell/shell.h"

#include <span>
#include <string_view>

namespace kelvo::app {

inline constexpr std::string_view kTrayIconId = "kelvo";
inline constexpr std::string_view kTrayTooltip = "Kelvo";

inline constexpr std::string_view kQuickSearchEvent = "kelvo://quick-search";
inline constexpr std::string_view kLockEvent = "kelvo://lock";

// The tray menu top to bottom. It never changes after creation.
std::span<const shell::MenuEntry> tray_menu();

// Runs the action of the chosen item; ids without an action are ignored. Every
// action is best effort: a failing step is ignored.
void handle_menu_event(App& app, std::string_view id);

// Forgets the acceptance and the server origin, then shows the wizard.
void rerun_setup(App& app);

// Pressed: bring the main window forward, then tell the page to open its search.
void handle_quick_search(App& app, shell::ShortcutState state);

}  // namespace kelvo::app
