#pragma once
// What each way of registering the shortcut provides, and the press bookkeeping they share.

#include "shell/gtk/hotkey/hotkey.h"

#include <gdk/gdk.h>

#include <string>

namespace kelvo::shell::gtk {

class GlobalHotkey::Backend {
 public:
  explicit Backend(Handler handler) : handler_(std::move(handler)) {}
  virtual ~Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  [[nodiscard]] std::uint32_t event_time() const { return event_time_; }

 protected:
  // Turns the raw key events into one press and one release per stroke: a held key
  // repeats presses, and a release without a press (grab taken mid-stroke) is noise.
  void deliver(bool pressed, std::uint32_t time) {
    if (pressed == down_) return;
    down_ = pressed;
    event_time_ = time;
    try {
      if (handler_) handler_(pressed);
    } catch (...) {
      // Shortcut actions are best effort, and nothing may unwind into GDK.
    }
  }

 private:
  Handler handler_;
  bool down_ = false;
  std::uint32_t event_time_ = 0;
};

using BackendResult = Result<std::unique_ptr<GlobalHotkey::Backend>>;

// Says once, on standard error, that this desktop gives applications no global
// shortcut and how the user can bind "kelvo --quick-search" instead. Not for a
// combination another client holds: that one is ignored silently.
void advise_binding_the_command();

// Passive grabs of the key on the X display's root window.
BackendResult register_x11_hotkey(GdkDisplay* display, GlobalHotkey::Handler handler);

// org.freedesktop.portal.GlobalShortcuts on the session bus.
BackendResult register_portal_hotkey(GlobalHotkey::Handler handler);

}  // namespace kelvo::shell::gtk
