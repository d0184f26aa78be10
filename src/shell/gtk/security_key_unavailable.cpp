// The focus query of the security-key ceremonies; the ceremonies themselves are in
// security_keys.cpp, the origin of the page's API in bridge_host.cpp.

#include "shell/gtk/shell_internal.h"

namespace kelvo::shell::gtk {

bool GtkShell::is_focused(std::string_view label) const {
  const Window* window = find(label);
  if (window == nullptr) return false;
  GtkWidget* widget = window->window.get();
  return gtk_widget_get_visible(widget) && gtk_window_is_active(GTK_WINDOW(widget));
}

}  // namespace kelvo::shell::gtk
