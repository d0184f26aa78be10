#pragma once
// Everything the running application owns, created by `run` and alive until it
// returns.

#include "app/menu.h"
#include "bridge/dispatcher.h"
#include "bridge/permissions.h"
#include "presence/presence.h"
#include "setup/launch_at_login.h"
#include "setup/settings.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/hotkey/hotkey.h"
#include "shell/gtk/tray/tray.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::app {

struct AppContext {
  std::vector<std::string> args;
  setup::LaunchAgent launch_at_login;
  presence::Presence presence;
  bridge::PermissionRegistry registry;
  std::unique_ptr<shell::gtk::GtkShell> shell;
  // Made by on_ready, before the main window exists.
  std::optional<setup::AppState> state;
  std::optional<bridge::Dispatcher> dispatcher;
  // Made by on_ready after the main window. Declared after what they call into, so
  // the tray and the shortcut go first and no handler outlives its target.
  std::optional<MenuContext> menu{};
  std::unique_ptr<shell::gtk::Tray> tray{};
  std::unique_ptr<shell::gtk::GlobalHotkey> quick_search{};  // null when the combination is taken
};

Status on_ready(AppContext& app);
void on_reopen(AppContext& app);
// "kelvo --quick-search": what the shortcut does.
void on_quick_search(AppContext& app);
// Hides the window instead of closing it; true cancels the close.
bool on_close_requested(AppContext& app, std::string_view window_label);

}  // namespace kelvo::app
