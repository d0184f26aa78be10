// Page events: sent to the web process of every window, which hands them to the
// frames whose listening the permission check allowed.

#include "shell/frame_caller.h"
#include "shell/gtk/bridge_protocol.h"
#include "shell/gtk/shell_internal.h"

#include <string>

namespace kelvo::shell::gtk {

Status GtkShell::emit_page_event(std::string_view event) {
  if (!is_valid_event_name(event)) return Error{"invalid event name " + std::string(event)};
  const std::string name(event);
  for (const auto& [label, window] : windows_) {
    if (!window->view) continue;
    webkit_web_view_send_message_to_page(
        window->view.get(),
        webkit_user_message_new(protocol::kPageEvent, g_variant_new(protocol::kPageEventFormat, name.c_str(), "null")),
        nullptr, nullptr, nullptr);
  }
  return Ok{};
}

}  // namespace kelvo::shell::gtk
