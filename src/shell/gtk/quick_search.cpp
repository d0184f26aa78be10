// The quick-search shortcut: registered once, kept until the shell goes.

#include "shell/gtk/hotkey/hotkey.h"
#include "shell/gtk/shell_internal.h"

#include <utility>

namespace kelvo::shell::gtk {

Status GtkShell::register_quick_search_shortcut(ShortcutHandler handler) {
  if (quick_search_) return Error{"the quick-search shortcut is already registered"};
  Result<std::unique_ptr<GlobalHotkey>> hotkey =
      GlobalHotkey::register_quick_search([this, handler = std::move(handler)](bool pressed) {
        // While the handler runs, windows it shows take the key press's time.
        struct EventTime {
          std::uint32_t& slot;
          ~EventTime() { slot = 0; }
        } scope{user_event_time_};
        user_event_time_ = quick_search_ ? quick_search_->event_time() : 0;
        if (handler) handler(pressed ? ShortcutState::pressed : ShortcutState::released);
      });
  if (!hotkey) return Error{hotkey.error()};
  quick_search_ = std::move(hotkey).value();
  return Ok{};
}

}  // namespace kelvo::shell::gtk
