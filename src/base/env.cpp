/*
 * Answers platform and environment questions: which platform this build targets, environment
 * lookups in the running process, and the user's home and configuration folders. home_folder
 * prefers a non-empty HOME and otherwise asks the password database about the current user.
 * xdg_config_home prefers an absolute XDG_CONFIG_HOME and otherwise uses .config under the home
 * folder.
 */
#include "base/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kelvo {

Platform current_platform() {
#ifdef __APPLE__
  return Platform::macos;
#else
  return Platform::linux;
#endif
}

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::filesystem::path> home_folder(const EnvLookup& env) {
  if (std::optional<std::string> home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  // Entries with long fields need more than the suggested size: grow until it fits.
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 or 0 when it has no suggestion; 4096 bytes are used then.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // Each ERANGE doubles the buffer while it is below 1 << 20 bytes: 4096 grows to 8192, then
    // 16384, and so on. Past that limit the lookup gives up with nothing.
    if (error == ERANGE && buffer.size() < (1U << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
      return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> xdg_config_home(const EnvLookup& env) {
  // A relative value counts as unset.
  if (std::optional<std::string> config = env("XDG_CONFIG_HOME"); config && std::filesystem::path(*config).is_absolute()) {
    return std::filesystem::path(*config);
  }
  if (std::optional<std::filesystem::path> home = home_folder(env)) return *home / ".config";
  return std::nullopt;
}

}  // namespace kelvo
