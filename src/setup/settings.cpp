/*
 * Finds, reads, writes and holds the settings record of server address and accepted legal version.
 * settings_path picks the per-platform folder, load_settings_from reads the whole file, and
 * parse_settings turns it into a Settings, with any fault giving the empty record.
 * serialize_settings and save_settings_to write it back after creating the folder. AppState keeps
 * the live record and the server origin under separate mutexes for concurrent callers.
 */
#include "setup/settings.h"

#include "base/files.h"
#include "base/utf8.h"
#include "json/json.h"
#include "json/scanner.h"
#include "kelvo/build_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace kelvo::setup {

namespace fs = std::filesystem;

std::optional<fs::path> settings_path(Platform platform, const EnvLookup& env) {
  std::optional<fs::path> config_dir;
  if (platform == Platform::macos) {
    // Without a home folder on macOS there is no path, so nothing can be loaded or saved.
    if (auto home = home_folder(env)) config_dir = *home / "Library" / "Application Support";
  } else {
    config_dir = xdg_config_home(env);
  }
  if (!config_dir) return std::nullopt;
  return *config_dir / build::kAppId / "settings.json";
}

std::optional<fs::path> settings_path() { return settings_path(current_platform(), process_env()); }

namespace {

// A recognised field's raw value: a string (present) or null (absent). Anything
// else, a string that does not decode included, spoils the record.
bool read_field(std::string_view raw, std::optional<std::string>& field) {
  // A null leaves the field as it was, which in parse_settings is always absent, since each
  // Settings there starts empty and each field is read at most once.
  if (raw == "null") return true;
  field = json::decode_string(raw);
  return field.has_value();
}

}  // namespace

Settings parse_settings(std::string_view text) {
  if (!is_valid_utf8(text)) return {};
  // Other keys are skipped by grammar alone, so no value of theirs can spoil the record.
  const std::optional<json::TopLevel> top = json::scan_top_level(text);
  if (!top) return {};

  Settings settings;
  if (top->kind == json::TopLevel::Kind::object) {
    bool seen_url = false;
    bool seen_version = false;
    for (const json::TopLevel::Member& member : top->members) {
      if (!member.key) continue;
      const bool is_url = *member.key == "serverUrl";
      if (!is_url && *member.key != "acceptedVersion") continue;
      bool& seen = is_url ? seen_url : seen_version;
      // A repeated serverUrl or acceptedVersion makes the record ambiguous, so the whole file is
      // discarded.
      if (seen) return {};
      seen = true;
      if (!read_field(member.value, is_url ? settings.server_url : settings.accepted_version)) return {};
    }
    return settings;
  }
  if (top->kind == json::TopLevel::Kind::array && top->elements.size() == 2) {
    if (!read_field(top->elements[0], settings.server_url) ||
        !read_field(top->elements[1], settings.accepted_version)) {
      return {};
    }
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
      // A signal interrupting the read retries it instead of treating the file as unreadable.
      if (errno == EINTR) continue;
      failed = true;  // e.g. a folder where the file should be
      break;
    }
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  // A failed read is not parsed, so a partly read text never yields half a record.
  return failed ? Settings{} : parse_settings(text);
}

Settings load_settings() {
  auto path = settings_path();
  if (!path) return {};
  return load_settings_from(*path);
}

std::string serialize_settings(const Settings& settings) {
  auto value = [](const std::optional<std::string>& field) {
    // Absent fields are written as null, which read_field reads back as absent.
    return field ? json::quote(*field) : std::string("null");
  };
  return "{\n  \"serverUrl\": " + value(settings.server_url) + ",\n  \"acceptedVersion\": " +
         value(settings.accepted_version) + "\n}";
}

Status save_settings_to(const std::optional<fs::path>& path, const Settings& settings) {
  if (!path) return Error{"Couldn't find Kelvo's settings folder"};
  // A bare file name has no parent, so no folder is created for it.
  if (path->has_parent_path()) {
    if (int error = create_folders(path->parent_path()); error != 0) return Error{os_error_text(error)};
  }
  // The file is replaced only after the folder exists; the first nonzero code from either step
  // becomes the error.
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
  // change runs under the lock, so a concurrent settings() or replace_settings call sees the
  // record either before or after it, never halfway.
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
