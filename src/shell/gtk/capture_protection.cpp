// Capture protection. X11 and Wayland let no window opt out of screenshots or screen
// sharing, so here a request to hide is reported as unsupported (the wish is kept on
// the window) and a request to stop hiding is simply done. (On macOS this is the
// window's sharing type.)

#include "shell/gtk/shell_internal.h"

#include <string>

namespace kelvo::shell::gtk {

Result<CaptureProtection> GtkShell::set_capture_protection(std::string_view window_label, bool enabled) {
  Window* window = find(window_label);
  if (window == nullptr) return Error{"no window labelled " + std::string(window_label)};
  window->capture_protected = enabled;
  return enabled ? CaptureProtection::unsupported : CaptureProtection::applied;
}

}  // namespace kelvo::shell::gtk
