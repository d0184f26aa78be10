// The ready, reopen and close-request handlers.

#include "app/gtk/app_context.h"
#include "app/startup.h"
#include "bridge/assets/packaged_config.h"
#include "bridge/navigation_policy.h"

#include <cstdio>
#include <cstdlib>

namespace kelvo::app {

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
  if (Status protection = shell.set_capture_protection(shell::kMainWindowLabel, true); !protection) return protection;

  // The menu-bar icon shows the default window icon; a build without one is broken.
  if (config.default_window_icon.rgba.empty()) {
    std::fputs("app icon\n", stderr);
    std::exit(101);
  }
  return Ok{};
}

void on_reopen(AppContext& app) { app.shell->show_main_window(); }

bool on_close_requested(AppContext& app, std::string_view window_label) {
  (void)app.shell->hide_window(window_label);
  return true;
}

}  // namespace kelvo::app
