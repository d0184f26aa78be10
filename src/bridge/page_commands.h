#pragma once
// The commands the server's page calls on its window and on links.

#include "bridge/invoke.h"
#include "setup/settings.h"
#include "shell/shell.h"

#include <string_view>

namespace kelvo::bridge {

inline constexpr char kNotAKelvoPage[] = "Not a Kelvo page";
inline constexpr char kNotSetUpYet[] = "Kelvo isn't set up yet";

// Opens a page of the stored server origin in the system browser. `path` must be a
// root-relative path; whatever it resolves to must keep the stored origin.
CommandResult open_in_browser(const setup::AppState& state, shell::Shell& shell, std::string_view path);

// Hides the calling window from screen capture, or shows it again.
CommandResult set_screen_protection(shell::Shell& shell, std::string_view window_label, bool enabled);

}  // namespace kelvo::bridge
