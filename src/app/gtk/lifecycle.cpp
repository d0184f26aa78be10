// The ready, reopen and close-request handlers.

#include "app/gtk/app_context.h"
#include "app/startup.h"
#include "bridge/assets/packaged_config.h"
#include "bridge/navigation_policy.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kelvo::app {
namespace {

// Presents the application's window again with the time of the key press, so that
// a window manager's focus-stealing prevention lets it come to the front.
void present_with_time(std::uint32_t time) {
  if (time == 0) return;
  GApplication* application = g_application_get_default();
  if (application == nullptr || !GTK_IS_APPLICATION(application)) return;
  for (GList* window = gtk_application_get_windows(GTK_APPLICATION(application)); window != nullptr;
       window = window->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(window->data))) gtk_window_present_with_time(GTK_WINDOW(window->data), time);
  }
}

// The menu's and the shortcut's actions on this shell.
MenuContext menu_context(AppContext& app) {
  shell::gtk::GtkShell& shell = *app.shell;
  MenuContext context(*app.state, setup::settings_path());
  context.has_main_window = [&shell] { return shell.has_main_window(); };
  context.show_main_window = [&shell] { shell.show_main_window(); };
  context.emit_page_event = [&shell](std::string_view name) { return shell.emit_page_event(name); };
  context.navigate_main = [&shell](std::string_view url) { return shell.navigate(shell::kMainWindowLabel, url); };
  context.quit = [&shell](int exit_code) { shell.quit(exit_code); };
  return context;
}

}  // namespace

Status on_ready(AppContext& app) {
  shell::gtk::GtkShell& shell = *app.shell;
  const StartupDecision decision = decide_startup(setup::load_settings(), setup::process_env(), app.args);
  // The origin is granted and stored before the window loads it, or the first load
  // of the server would be refused.
  if (decision.server_origin) bridge::grant_server_origin(app.registry, *decision.server_origin);
  app.state.emplace(decision.settings, decision.server_origin);

  app.dispatcher.emplace(bridge::BridgeServices{
      *app.state, app.registry, shell, app.launch_at_login, setup::settings_path(),
      [&presence = app.presence](const bridge::InvokeBody& body) { return presence::set_presence(presence, body); }});
  shell.set_bridge_handler([&dispatcher = *app.dispatcher](const shell::Caller& caller, std::string_view command,
                                                          const bridge::InvokeBody& body,
                                                          const bridge::AnswerCallback& answer) {
    dispatcher.dispatch(caller, command, body, answer);
  });

  const bridge::PackagedConfig& config = bridge::packaged_config();
  const bridge::RgbaIcon& icon = config.default_window_icon;
  // Best effort: a window without an icon still works.
  (void)shell.set_default_icon(static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba);

  shell::gtk::WindowOptions window;
  window.label = shell::kMainWindowLabel;
  window.title = std::string(config.identity.product_name);
  window.url = decision.window_url;
  window.width = 1280;
  window.height = 820;
  window.min_width = 900;
  window.min_height = 600;
  window.visible = !decision.hidden;
  window.navigation = [&state = *app.state, &shell](std::string_view url) {
    return bridge::allow_navigation(url, state, shell);
  };
  if (Status created = shell.create_window(window); !created) return created;
  // Every start begins protected where the desktop allows it; where it cannot hide
  // windows at all, the window starts as any other.
  if (auto protection = shell.set_capture_protection(shell::kMainWindowLabel, true); !protection) {
    return Error{protection.error()};
  }

  // The menu-bar icon shows the default window icon; a build without one is broken.
  if (config.default_window_icon.rgba.empty()) {
    std::fputs("app icon\n", stderr);
    std::exit(101);
  }
  MenuContext& menu = app.menu.emplace(menu_context(app));
  auto tray = shell::gtk::Tray::create(tray_menu(), [&menu](std::string_view id) { handle_menu_event(id, menu); });
  if (!tray) return Error{tray.error()};
  app.tray = std::move(tray).value();

  // Registered last, once the icon exists. A taken combination leaves the app
  // without the shortcut; the menu still brings the window up.
  auto hotkey = shell::gtk::GlobalHotkey::register_quick_search([&app](bool pressed) {
    MenuContext shortcut = *app.menu;
    shortcut.show_main_window = [&app] {
      app.shell->show_main_window();
      if (app.quick_search) present_with_time(app.quick_search->event_time());
    };
    handle_quick_search(pressed ? ShortcutState::pressed : ShortcutState::released, shortcut);
  });
  if (hotkey) app.quick_search = std::move(hotkey).value();
  return Ok{};
}

void on_reopen(AppContext& app) { app.shell->show_main_window(); }

void on_quick_search(AppContext& app) {
  if (!app.menu) return;
  handle_quick_search(ShortcutState::pressed, *app.menu);
}

bool on_close_requested(AppContext& app, std::string_view window_label) {
  (void)app.shell->hide_window(window_label);
  return true;
}

}  // namespace kelvo::app
