// The ready, reopen, close-request and quit handlers, and the hooks that carry the
// shell's events to them.

#include "app/app.h"
#include "app/client_certificate.h"
#include "app/menu.h"
#include "app/server_authority.h"
#include "app/startup.h"
#include "app/window_state.h"
#include "bridge/load_failure.h"
#include "bridge/navigation_policy.h"
#include "bridge/permissions.h"
#include "json/json.h"

#include <utility>

namespace kelvo::app {
namespace {

std::optional<Exit> setup_failed(const std::string& error) { return Exit{"Failed to setup app: " + error, 101}; }

}  // namespace

std::optional<Exit> on_ready(App& app) {
  const StartupDecision decision =
      decide_startup(app.settings_file ? setup::load_settings_from(*app.settings_file) : setup::Settings{}, app.env,
                     app.args);
  // The origin is granted and stored before the window loads it, or the first load
  // of the server would be refused.
  if (decision.server_origin) bridge::grant_server_origin(app.registry, *decision.server_origin);
  setup::AppState& state = app.state.emplace(decision.settings, decision.server_origin);
  app.shell.set_security_key_origin(decision.server_origin.value_or(""));

  app.dispatcher.emplace(bridge::BridgeServices{
      state, app.registry, app.shell, app.launch_at_login, app.settings_file,
      [&presence = app.presence](std::optional<presence::PresenceStatus> status) -> bridge::CommandResult {
        return json::Json(presence.update(status));
      },
      [&app]() -> json::Json {
        if (!app.failed_load) return nullptr;
        json::Json description = bridge::failure_description(*app.failed_load);
        if (json::Json authority = server_authority_description(app); !authority.is_null()) {
          description["authority"] = std::move(authority);
        }
        return description;
      },
      [&app] { retry_failed_load(app); }, [&app] { rerun_setup(app); },
      [&app](shell::AnswerCallback done) { choose_server_authority(app, std::move(done)); },
      [&app](const std::string& sha256) { return trust_server_authority(app, sha256); },
      [&app] { forget_server_authority(app); },
      [&app](const std::string& origin) {
        server_chosen(app, origin);
        client_certificate_server_chosen(app, origin);
      },
      [&app] { choose_client_certificate(app); }});
  apply_server_authority(app);
  apply_client_certificate(app);

  const bridge::RgbaIcon& icon = app.config.default_window_icon;
  const shell::Icon window_icon{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba};
  // Best effort: a window without an icon still works.
  (void)app.shell.set_default_icon(window_icon);

  shell::WindowOptions window;
  window.label = shell::kMainWindowLabel;
  window.title = std::string(app.config.identity.product_name);
  window.url = decision.window_url;
  const shell::WindowGeometry geometry =
      app.settings_file ? load_window_state(window_state_path(*app.settings_file))
                        : shell::WindowGeometry{kDefaultWindowWidth, kDefaultWindowHeight, false};
  window.width = geometry.width;
  window.height = geometry.height;
  window.maximized = geometry.maximized;
  window.min_width = kMinWindowWidth;
  window.min_height = kMinWindowHeight;
  window.visible = !decision.hidden;
  window.navigation = [&state, &shell = app.shell](std::string_view url) {
    return bridge::allow_navigation(url, state, shell);
  };
  window.load_failed = [&app](const shell::LoadFailure& failure) { return on_load_failed(app, failure); };
  window.load_timeout_ms = kServerLoadTimeoutMs;
  window.shown = [&app] { retry_if_failed(app); };
  if (Status created = app.shell.create_window(std::move(window)); !created) return setup_failed(created.error());
  // Every start begins protected where the desktop allows it; where it cannot hide
  // windows at all, the window starts as any other.
  if (auto protection = app.shell.set_capture_protection(shell::kMainWindowLabel, true); !protection) {
    return setup_failed(protection.error());
  }

  // The menu-bar icon shows the default window icon; a build without one is broken.
  if (icon.rgba.empty()) return Exit{"app icon", 101};
  shell::TrayOptions tray;
  tray.id = std::string(kTrayIconId);
  tray.tooltip = std::string(kTrayTooltip);
  tray.icon = window_icon;
  const std::span<const shell::MenuEntry> menu = tray_menu();
  tray.menu.assign(menu.begin(), menu.end());
  tray.on_activate = [&app](std::string_view id) { handle_menu_event(app, id); };
  if (Status created = app.shell.create_tray(std::move(tray)); !created) return setup_failed(created.error());

  // Registered last, once the icon exists. A taken combination leaves the app
  // without the shortcut; the menu still brings the window up, and the wizard says
  // how to bind the command instead.
  state.set_quick_search_shortcut(
      app.shell
          .register_quick_search_shortcut([&app](shell::ShortcutState pressed) { handle_quick_search(app, pressed); })
          .ok());
  return std::nullopt;
}

void on_reopen(App& app) { show_main_window(app); }

bool on_load_failed(App& app, const shell::LoadFailure& failure) {
  if (failure.error == shell::LoadError::page_crashed) return on_page_crashed(app, failure);
  if (!app.state || !bridge::is_server_load(failure.url, app.state->server_origin())) return false;
  app.failed_load = failure;
  app.failure_shown = true;
  return app.shell.navigate(shell::kMainWindowLabel, failure_page_url()).ok();
}

bool on_page_crashed(App& app, const shell::LoadFailure& failure) {
  // Whatever listened is gone; the page loaded next says again when it listens.
  app.page_listens_for_quick_search = false;
  const bool server_page = app.state && bridge::is_server_load(failure.url, app.state->server_origin());
  const bool wizard = failure.url == wizard_url();
  const bool failure_page = failure.url == failure_page_url();
  // Only the app's own pages are ever shown; anything else is left as it is.
  if (!server_page && !wizard && !failure_page) return false;
  if (app.page_revival.on_end(app.now()) == bridge::Revival::reload) {
    return app.shell.navigate(shell::kMainWindowLabel, failure.url).ok();
  }
  // The failure page itself keeps ending: loading it once more would only loop.
  if (failure_page) return false;
  app.failed_load = failure;
  app.failure_shown = true;
  return app.shell.navigate(shell::kMainWindowLabel, failure_page_url()).ok();
}

void retry_failed_load(App& app) {
  if (!app.failed_load || !app.state) return;
  const bool wizard = app.failed_load->error == shell::LoadError::page_crashed && app.failed_load->url == wizard_url();
  if (!wizard && !bridge::is_server_load(app.failed_load->url, app.state->server_origin())) return;
  app.failure_shown = false;
  (void)app.shell.navigate(shell::kMainWindowLabel, app.failed_load->url);
}

void retry_if_failed(App& app) {
  // A certificate the user declined is asked for again only when the user says so.
  if (app.failure_shown && app.failed_load && app.failed_load->error != shell::LoadError::page_crashed &&
      app.failed_load->error != shell::LoadError::client_certificate) {
    retry_failed_load(app);
  }
}

bool on_close_requested(App& app, std::string_view window_label) {
  if (window_label == shell::kMainWindowLabel) save_main_window_state(app);
  (void)app.shell.hide_window(window_label);
  return true;
}

void show_main_window(App& app) {
  if (app.shell.has_window(shell::kMainWindowLabel)) app.shell.show_window(shell::kMainWindowLabel);
}

void shut_down_services(App& app) {
  // A set_presence call blocked on a silent Discord is cut short, not waited for.
  if (app.dispatcher) app.dispatcher->shutdown([&presence = app.presence] { presence.shutdown(); });
}

void save_main_window_state(App& app) {
  if (!app.settings_file) return;
  if (std::optional<shell::WindowGeometry> geometry = app.shell.window_geometry(shell::kMainWindowLabel)) {
    (void)save_window_state(window_state_path(*app.settings_file), *geometry);
  }
}

void quit(App& app, int exit_code) {
  save_main_window_state(app);
  // Before the toolkit could hand the copy to a clipboard manager on the way out.
  app.shell.clear_copied_text();
  shut_down_services(app);
  app.shell.quit(exit_code);
}

shell::Hooks hooks_for(App& app) {
  return {
      [&app] {
        if (std::optional<Exit> exit = on_ready(app)) {
          app.report(exit->message);
          quit(app, exit->status);
        }
      },
      [&app] { on_reopen(app); },
      [&app](std::string_view label) { return on_close_requested(app, label); },
      [&app] { quit(app, 0); },
      // "kelvo --quick-search": what the shortcut does.
      [&app] { handle_quick_search(app, shell::ShortcutState::pressed); },
      // The desktop entry's actions: the tray's items, from outside.
      [&app](std::string_view id) { handle_menu_event(app, id); },
      [&app] { retry_if_failed(app); },
  };
}

shell::BridgeHandler bridge_handler_for(App& app) {
  return [&app](shell::BridgeCall call, shell::AnswerCallback answer) {
    // No page exists before on_ready has made the dispatcher.
    if (!app.dispatcher) {
      answer(Error{bridge::not_allowed_text(call.command)});
      return;
    }
    if (call.command != bridge::kEventListen) {
      app.dispatcher->dispatch(call, std::move(answer));
      return;
    }
    // Once the listening is answered the page receives the event, and not before.
    std::string event_name;
    if (const auto* text = std::get_if<std::string>(&call.arguments)) {
      if (std::optional<json::Document> args = json::parse_document(*text)) {
        const json::Json& value = args->value;
        if (value.is_object() && value.contains("event") && value["event"].is_string()) {
          event_name = value["event"].get<std::string>();
        }
      }
    }
    app.dispatcher->dispatch(call, [&app, event_name, reply = std::move(answer)](shell::Answer result) {
      const bool listening = result.ok();
      reply(std::move(result));
      if (listening) on_page_listens(app, event_name);
    });
  };
}

}  // namespace kelvo::app
