#pragma once
// The system-wide quick-search shortcut, Super+Shift+Space by the physical Space key.
// X11: a passive key grab on the root window. Wayland: the desktop portal's
// GlobalShortcuts interface, where the desktop offers it.

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace kelvo::shell::gtk {

class GlobalHotkey {
 public:
  // true on press, false on release; on the main thread. A held key gives one press.
  using Handler = std::function<void(bool pressed)>;

  // Registers Super+Shift+Space on the default GDK display. Call on the main thread
  // after gtk_init. An error when the combination is taken by another client or no
  // backend can register it; the application works on without the shortcut.
  static Result<std::unique_ptr<GlobalHotkey>> register_quick_search(Handler handler);

  ~GlobalHotkey();
  GlobalHotkey(const GlobalHotkey&) = delete;
  GlobalHotkey& operator=(const GlobalHotkey&) = delete;

  // The server time of the event being delivered (0 when unknown), so that the handler
  // can present the window with the user's timestamp and pass focus-stealing checks.
  [[nodiscard]] std::uint32_t event_time() const;

  class Backend;

 private:
  explicit GlobalHotkey(std::unique_ptr<Backend> backend);
  std::unique_ptr<Backend> backend_;
};

}  // namespace kelvo::shell::gtk
