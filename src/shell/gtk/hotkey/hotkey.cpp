/*
 * Chooses how the quick-search shortcut is registered: an X11 key grab when GDK runs on X11, the
 * desktop portal otherwise. The chosen backend is wrapped in a GlobalHotkey, which forwards
 * event_time to it. Advice to bind the command by hand is printed at most once per process.
 */
#include "shell/gtk/hotkey/hotkey.h"

#include "shell/gtk/hotkey/hotkey_backend.h"

#include <gdk/gdkx.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kelvo::shell::gtk {

void advise_binding_the_command() {
  static std::atomic<bool> said{false};
  // exchange reads and sets the flag in one step, so repeated or concurrent callers print only
  // once.
  if (said.exchange(true)) return;
  std::fputs(
      "Kelvo: this desktop does not let applications register the quick-search shortcut. "
      "To use it, bind the command \"gapplication action app.kelvo.desktop quick-search\" "
      "(or the slower \"kelvo --quick-search\") to Super+Shift+Space in your desktop's "
      "keyboard settings.\n",
      stderr);
  std::fflush(stderr);
}

Result<std::unique_ptr<GlobalHotkey>> GlobalHotkey::register_quick_search(Handler handler) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return Error{"No display"};
  // Under XWayland an X11 grab fires only while one of our own windows has focus.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // The X11 grab is still attempted below; the advice goes out first because a successful grab may
  // rarely fire.
  if (GDK_IS_X11_DISPLAY(display) && wayland != nullptr && *wayland != '\0') advise_binding_the_command();
  auto backend = GDK_IS_X11_DISPLAY(display) ? register_x11_hotkey(display, std::move(handler))
                                             : register_portal_hotkey(std::move(handler));
  if (!backend) return Error{backend.error()};
  // The constructor is private, so make_unique cannot reach it and new is called here instead.
  return std::unique_ptr<GlobalHotkey>(new GlobalHotkey(std::move(backend).value()));
}

GlobalHotkey::GlobalHotkey(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
GlobalHotkey::~GlobalHotkey() = default;

std::uint32_t GlobalHotkey::event_time() const { return backend_->event_time(); }

}  // namespace kelvo::shell::gtk
