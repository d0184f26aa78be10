#pragma once
// The commands the server's page calls on its window and on links.

#include "bridge/invoke.h"
#include "setup/settings.h"
#include "shell/shell.h"

#include <functional>
#include <string_view>

namespace kelvo::bridge {

inline constexpr char kNotAKelvoPage[] = "Not a Kelvo page";
inline constexpr char kNotSetUpYet[] = "Kelvo isn't set up yet";

// Where the window system cannot keep a window out of capture (X11, Wayland).
inline constexpr char kCannotHideFromCapture[] = "This desktop can't hide windows from screen capture";

using CommandCallback = std::function<void(CommandResult)>;

// Opens a page of the stored server origin in the system browser. `path` must be a
// root-relative path; whatever it resolves to must keep the stored origin. Answers
// through `done` once the opener has finished: null, or the opener's failure; a
// refusal is answered before this returns.
void open_in_browser(const setup::AppState& state, shell::Shell& shell, std::string_view path,
                     const CommandCallback& done);

// Hides the calling window from screen capture, or shows it again. Asked to hide
// where the desktop cannot, it says so as an error.
CommandResult set_screen_protection(shell::Shell& shell, std::string_view window_label, bool enabled);

}  // namespace kelvo::bridge
