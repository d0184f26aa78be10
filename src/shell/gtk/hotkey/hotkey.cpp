#include "shell/gtk/hotkey/hotkey.h"

#include "shell/gtk/hotkey/hotkey_backend.h"

#include <gdk/gdkx.h>

namespace kelvo::shell::gtk {

Result<std::unique_ptr<GlobalHotkey>> GlobalHotkey::register_quick_search(Handler handler) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return Error{"No display"};
  auto backend = GDK_IS_X11_DISPLAY(display) ? register_x11_hotkey(display, std::move(handler))
                                             : register_portal_hotkey(std::move(handler));
  if (!backend) return Error{backend.error()};
  return std::unique_ptr<GlobalHotkey>(new GlobalHotkey(std::move(backend).value()));
}

GlobalHotkey::GlobalHotkey(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
GlobalHotkey::~GlobalHotkey() = default;

std::uint32_t GlobalHotkey::event_time() const { return backend_->event_time(); }

}  // namespace kelvo::shell::gtk
