#pragma once
// Opening at login: a per-user launch agent on macOS, an XDG autostart entry on Linux.

#include "base/result.h"
#include "setup/settings.h"
#include "shell/shell.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::setup {

// The launch-agent property list, byte for byte (no final line feed).
std::string launch_agent_plist(std::string_view name, const std::vector<std::string>& program_arguments);

// The autostart desktop entry; Exec quotes the program as the Desktop Entry rules say.
std::string autostart_desktop_entry(std::string_view name, const std::vector<std::string>& program_arguments);

// The Exec value for the given program and arguments, escaped for a desktop file.
std::string desktop_exec_value(const std::vector<std::string>& program_arguments);

// macOS: $HOME/Library/LaunchAgents/<name>.plist. Linux: $XDG_CONFIG_HOME/autostart
// (when absolute) or $HOME/.config/autostart, then <name>.desktop.
Result<std::filesystem::path> launch_entry_path(Platform platform, std::string_view name, const EnvLookup& env);

// The canonical path of the running executable, symbolic links resolved.
Result<std::filesystem::path> current_executable();

class LaunchAgent final : public shell::LaunchAtLogin {
 public:
  LaunchAgent(Platform platform, std::string name, std::filesystem::path program, std::vector<std::string> args,
              EnvLookup env);

  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

 private:
  Platform platform_;
  std::string name_;
  std::filesystem::path program_;
  std::vector<std::string> args_;
  EnvLookup env_;
};

// "Kelvo", the running executable and the single argument "--hidden", on this
// platform, finding the user's folders through `env`.
LaunchAgent make_launch_at_login(EnvLookup env);

}  // namespace kelvo::setup
