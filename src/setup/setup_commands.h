#pragma once
// The two commands the setup wizard calls: what to pre-fill, and finishing setup.

#include "base/result.h"
#include "setup/settings.h"
#include "shell/shell.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kelvo::setup {

struct SetupInfo {
  std::string server_url;  // "serverUrl"
  bool open_at_login;      // "openAtLogin"
  // "platform": the wizard names the keys, the menu bar or tray, and whether the
  // window hides from capture after the system it runs on.
  Platform platform;
  // "tray": whether the desktop shows the tray icon, so the wizard says where Kelvo
  // lives without promising an icon nobody sees.
  bool tray = true;
  // "shortcut": whether the quick-search shortcut is registered; where it is not, the
  // wizard says how to bind the command to a key instead of naming the key.
  bool shortcut = true;
  bool operator==(const SetupInfo&) const = default;
};

// "macos" or "linux".
std::string_view platform_name(Platform platform);

// Compact JSON with the members in the order serverUrl, openAtLogin, platform, tray,
// shortcut.
std::string to_json(const SetupInfo& info);

// The stored address (or the build's default), whether the box starts ticked and
// whether the shortcut is registered.
SetupInfo get_setup(const AppState& state, shell::LaunchAtLogin& launch_at_login);

struct FinishSetupArgs {
  std::string server_url;
  bool open_at_login = false;
  std::string accepted_version;
};

// What finish_setup works on besides its arguments.
struct FinishSetupContext {
  AppState& state;
  shell::LaunchAtLogin& launch_at_login;
  // Where settings.json goes; nothing when the configuration folder is unknown.
  std::optional<std::filesystem::path> settings_file;
};

// The server that setup chose: the origin the bridge grants its command set, and the
// normalised address the window opens.
struct ServerChoice {
  std::string origin;
  std::string address;
};

// Checks the acceptance and the address, saves the settings and applies the
// open-at-login choice, in that order; the first failure stops it. The bridge then
// grants the origin and calls open_server.
Result<ServerChoice> finish_setup(const FinishSetupContext& context, const FinishSetupArgs& args);

// The last steps of finishing setup, after the grant: stores the origin and points
// the calling window at the server.
Status open_server(AppState& state, shell::Shell& shell, std::string_view window_label, const ServerChoice& choice);

}  // namespace kelvo::setup
