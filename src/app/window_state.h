#pragma once
// The main window's size and maximised state across restarts, in a file of its own
// beside the settings ("window.json"), so that a broken or missing one never touches
// the settings.

#include "shell/shell.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::app {

inline constexpr int kDefaultWindowWidth = 1280;
inline constexpr int kDefaultWindowHeight = 820;
inline constexpr int kMinWindowWidth = 900;
inline constexpr int kMinWindowHeight = 600;
// Larger sizes are taken for a damaged file rather than a screen.
inline constexpr int kMaxWindowSide = 16384;

// The file beside settings.json.
std::filesystem::path window_state_path(const std::filesystem::path& settings_file);

// {"height":H,"maximized":B,"width":W}; sizes below the minimum are raised to it.
// Anything else (not JSON, members missing or of another type, sizes out of range)
// gives the defaults, not maximised.
shell::WindowGeometry parse_window_state(std::string_view text);
shell::WindowGeometry load_window_state(const std::filesystem::path& file);

// The canonical form parse_window_state reads.
std::string window_state_json(const shell::WindowGeometry& geometry);
// Replaced whole; best effort, 0 or the errno value.
int save_window_state(const std::filesystem::path& file, const shell::WindowGeometry& geometry);

}  // namespace kelvo::app
