// Security keys until the device layer exists: every ceremony ends at once with an
// error, which the page sees as NotAllowedError.

#include "shell/gtk/shell_internal.h"

#include <utility>

namespace kelvo::shell::gtk {

bool GtkShell::is_focused(std::string_view label) const {
  const Window* window = find(label);
  if (window == nullptr) return false;
  GtkWidget* widget = window->window.get();
  return gtk_widget_get_visible(widget) && gtk_window_is_active(GTK_WINDOW(widget));
}

void GtkShell::run_security_key_ceremony(SecurityKeyRequest, SecurityKeyCallback done) {
  SecurityKeyOutcome outcome;
  outcome.status = SecurityKeyStatus::error;
  outcome.detail = "no security-key support in this build";
  run_on_main_thread([done = std::move(done), outcome = std::move(outcome)]() mutable {
    if (done) done(std::move(outcome));
  });
}

void GtkShell::cancel_security_key_ceremony() {}

void GtkShell::set_security_key_origin(std::string_view) {}

}  // namespace kelvo::shell::gtk
