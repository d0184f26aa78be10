// Capture protection. X11 and Wayland let no window opt out of screenshots or screen
// sharing, so on Linux the setting is kept on the window and reported as done; the
// window itself stays capturable. (On macOS this is the window's sharing type.)

#include "shell/gtk/shell_internal.h"

#include <string>

namespace kelvo::shell::gtk {

Status GtkShell::set_capture_protection(std::string_view window_label, bool enabled) {
  Window* window = find(window_label);
  if (window == nullptr) return Error{"no window labelled " + std::string(window_label)};
  window->capture_protected = enabled;
  return Ok{};
}

bool GtkShell::capture_protected(std::string_view window_label) const {
  const Window* window = find(window_label);
  return window != nullptr && window->capture_protected;
}

}  // namespace kelvo::shell::gtk
