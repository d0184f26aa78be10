#pragma once
// The process environment and the platform, as the core reads them. Lookups are
// passed in, so tests give their own environment.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kelvo {

enum class Platform { macos, linux };
Platform current_platform();

// Looks up an environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env();

// $HOME when set and not empty, otherwise the user's entry in the password database.
std::optional<std::filesystem::path> home_folder(const EnvLookup& env);

// $XDG_CONFIG_HOME when it is an absolute path (a relative one is invalid and
// ignored), otherwise ~/.config.
std::optional<std::filesystem::path> xdg_config_home(const EnvLookup& env);

}  // namespace kelvo
