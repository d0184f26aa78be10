#pragma once
// The persisted settings record, its file, and the in-memory AppState.

#include "base/env.h"
#include "base/result.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::setup {

struct Settings {
  std::optional<std::string> server_url;        // "serverUrl"
  std::optional<std::string> accepted_version;  // "acceptedVersion"
  bool operator==(const Settings&) const = default;
};

// <config folder>/<app id>/settings.json. macOS: ~/Library/Application Support/<id>;
// elsewhere $XDG_CONFIG_HOME (when absolute) or ~/.config, then <id>.
std::optional<std::filesystem::path> settings_path(Platform platform, const EnvLookup& env);
std::optional<std::filesystem::path> settings_path();

// Reading never fails: any problem gives the empty record.
Settings parse_settings(std::string_view text);
Settings load_settings_from(const std::filesystem::path& path);
Settings load_settings();

// The exact four-line form of the file.
std::string serialize_settings(const Settings& settings);

// Writes the record, replacing the file atomically. Error texts are for the page.
Status save_settings_to(const std::optional<std::filesystem::path>& path, const Settings& settings);
Status save_settings(const Settings& settings);

// Managed state shared by commands and menu handlers; each value has its own lock,
// and no operation holds both.
class AppState {
 public:
  AppState(Settings settings, std::optional<std::string> server_origin);

  Settings settings() const;
  void replace_settings(Settings settings);
  // Runs `change` on the record while holding its lock (for clear-and-save).
  void update_settings(const std::function<void(Settings&)>& change);

  std::optional<std::string> server_origin() const;
  void set_server_origin(std::optional<std::string> origin);

  // Whether the system-wide quick-search shortcut is registered (an X11 grab, or a
  // desktop portal that binds it), so the wizard promises the key only then.
  bool quick_search_shortcut() const { return quick_search_shortcut_.load(); }
  void set_quick_search_shortcut(bool registered) { quick_search_shortcut_.store(registered); }

 private:
  mutable std::mutex settings_mutex_;
  Settings settings_;
  mutable std::mutex origin_mutex_;
  std::optional<std::string> server_origin_;
  std::atomic<bool> quick_search_shortcut_{false};
};

}  // namespace kelvo::setup
