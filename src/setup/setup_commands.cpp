/*
 * Serves the setup wizard. get_setup gathers what the page pre-fills and to_json hands it over;
 * finish_setup then validates and saves the choice, and open_server points the window at the
 * server. finish_setup leaves AppState holding the saved settings, and open_server stores the
 * origin.
 */
#include "setup/setup_commands.h"

#include "json/json.h"
#include "kelvo/build_config.h"
#include "setup/server_address.h"

#include <utility>

namespace kelvo::setup {

// Every platform but macOS is reported as linux.
std::string_view platform_name(Platform platform) { return platform == Platform::macos ? "macos" : "linux"; }

std::string to_json(const SetupInfo& info) {
  // Written by hand: JSON objects here sort their members, the page expects this order.
  return "{\"serverUrl\":" + json::quote(info.server_url) +
         ",\"openAtLogin\":" + (info.open_at_login ? "true" : "false") + ",\"platform\":\"" +
         std::string(platform_name(info.platform)) + "\",\"tray\":" + (info.tray ? "true" : "false") +
         ",\"shortcut\":" + (info.shortcut ? "true" : "false") + "}";
}

SetupInfo get_setup(const AppState& state, shell::LaunchAtLogin& launch_at_login) {
  const Settings settings = state.settings();
  // The checkbox starts ticked, and tray keeps its default of true here.
  SetupInfo info{settings.server_url.value_or(build::kDefaultServerUrl), true, current_platform()};
  info.shortcut = state.quick_search_shortcut();
  // The real login-item state is asked for only once an acceptance is stored; a failed query shows
  // the box unticked.
  if (settings.accepted_version) {
    const Result<bool> enabled = launch_at_login.is_enabled();
    info.open_at_login = enabled.ok() && enabled.value();
  }
  return info;
}

Result<ServerChoice> finish_setup(const FinishSetupContext& context, const FinishSetupArgs& args) {
  if (args.accepted_version != legal_version()) return Error{"Please accept the current user agreement."};

  Result<url::Url> address = parse_server_url(args.server_url);
  if (!address) return Error{address.error()};
  ServerChoice choice{server_origin(address.value()), address.value().href()};

  // The normalised href is stored, not the text the user typed, so the trimmed and re-serialised
  // form ends up in settings.json.
  Settings settings{choice.address, args.accepted_version};
  Status saved = save_settings_to(context.settings_file, settings);
  if (!saved) return Error{saved.error()};
  // The in-memory record changes only after the file is written, so a failed save leaves both as
  // they were.
  context.state.replace_settings(std::move(settings));

  // The choice is applied best effort: a failure here must not stop setup.
  if (args.open_at_login) {
    (void)context.launch_at_login.enable();
  } else {
    (void)context.launch_at_login.disable();
  }
  return choice;
}

Status open_server(AppState& state, shell::Shell& shell, std::string_view window_label, const ServerChoice& choice) {
  state.set_server_origin(choice.origin);
  shell.set_security_key_origin(choice.origin);
  return shell.navigate(window_label, choice.address);
}

}  // namespace kelvo::setup
