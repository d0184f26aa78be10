#include "setup/settings.h"

#include "base/utf8.h"
#include "json/json.h"
#include "kelvo/build_config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelvo::setup {

namespace fs = std::filesystem;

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

namespace {

std::optional<fs::path> home_dir(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home);
  // Without HOME, fall back to the password database.
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> settings_path(Platform platform, const EnvLookup& env) {
  std::optional<fs::path> config_dir;
  if (platform == Platform::macos) {
    if (auto home = home_dir(env)) config_dir = *home / "Library" / "Application Support";
  } else {
    // XDG: a relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
      config_dir = fs::path(*xdg);
    } else if (auto home = home_dir(env)) {
      config_dir = *home / ".config";
    }
  }
  if (!config_dir) return std::nullopt;
  return *config_dir / build::kAppId / "settings.json";
}

std::optional<fs::path> settings_path() { return settings_path(current_platform(), process_env()); }

Settings parse_settings(std::string_view text) {
  if (!is_valid_utf8(text)) return {};
  auto doc = json::parse_document(text);
  if (!doc) return {};

  Settings settings;
  // A field is a string (present) or null (absent); anything else spoils the record.
  auto read_field = [](const json::Json& value, std::optional<std::string>& field) {
    if (value.is_string()) {
      field = value.get<std::string>();
      return true;
    }
    return value.is_null();
  };

  const json::Json& value = doc->value;
  if (value.is_object()) {
    for (const auto& [key, field] : {std::pair{"serverUrl", &settings.server_url},
                                     std::pair{"acceptedVersion", &settings.accepted_version}}) {
      const std::size_t seen = doc->occurrences(key);
      if (seen > 1) return {};
      if (seen == 1 && !read_field(value.at(key), *field)) return {};
    }
    return settings;
  }
  if (value.is_array() && value.size() == 2) {
    if (!read_field(value[0], settings.server_url) || !read_field(value[1], settings.accepted_version)) return {};
    return settings;
  }
  return {};
}

Settings load_settings_from(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  std::array<char, 4096> chunk{};
  bool failed = false;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      failed = true;  // e.g. a folder where the file should be
      break;
    }
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return failed ? Settings{} : parse_settings(text);
}

Settings load_settings() {
  auto path = settings_path();
  if (!path) return {};
  return load_settings_from(*path);
}

std::string serialize_settings(const Settings& settings) {
  auto value = [](const std::optional<std::string>& field) {
    return field ? json::quote(*field) : std::string("null");
  };
  return "{\n  \"serverUrl\": " + value(settings.server_url) + ",\n  \"acceptedVersion\": " +
         value(settings.accepted_version) + "\n}";
}

std::string os_error_text(int error_number) {
  char buffer[256];
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

// mkdir -p, reporting the first failure by errno (an existing non-folder gives EEXIST).
int create_folders(const fs::path& folder) {
  if (folder.empty()) return 0;
  if (::mkdir(folder.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
    if (int parent_error = create_folders(folder.parent_path()); parent_error != 0) return parent_error;
    if (::mkdir(folder.c_str(), 0777) == 0) return 0;
    error = errno;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
  return error;
}

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Writes beside the target and renames over it, so a failed write never leaves a
// damaged file as the only copy.
int replace_file(const fs::path& path, std::string_view text) {
  std::array<unsigned char, 6> random{};
  if (getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) return errno;
  std::string suffix = ".tmp-";
  for (unsigned char byte : random) {
    suffix += "0123456789abcdef"[byte >> 4];
    suffix += "0123456789abcdef"[byte & 15];
  }
  fs::path temp = path;
  temp += suffix;

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  // Keep the mode of a file the user has already restricted.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);

  int error = write_all(fd, text);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temp.c_str());
  return error;
}

}  // namespace

Status save_settings_to(const std::optional<fs::path>& path, const Settings& settings) {
  if (!path) return Error{"Couldn't find Kelvo's settings folder"};
  if (path->has_parent_path()) {
    if (int error = create_folders(path->parent_path()); error != 0) return Error{os_error_text(error)};
  }
  if (int error = replace_file(*path, serialize_settings(settings)); error != 0) return Error{os_error_text(error)};
  return Ok{};
}

Status save_settings(const Settings& settings) { return save_settings_to(settings_path(), settings); }

AppState::AppState(Settings settings, std::optional<std::string> server_origin)
    : settings_(std::move(settings)), server_origin_(std::move(server_origin)) {}

Settings AppState::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

void AppState::replace_settings(Settings settings) {
  std::lock_guard lock(settings_mutex_);
  settings_ = std::move(settings);
}

void AppState::update_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(settings_mutex_);
  change(settings_);
}

std::optional<std::string> AppState::server_origin() const {
  std::lock_guard lock(origin_mutex_);
  return server_origin_;
}

void AppState::set_server_origin(std::optional<std::string> origin) {
  std::lock_guard lock(origin_mutex_);
  server_origin_ = std::move(origin);
}

}  // namespace kelvo::setup
