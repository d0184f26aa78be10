#include "shell/gtk/hotkey/hotkey_backend.h"

#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <array>
#include <cstring>
#include <vector>

namespace kelvo::shell::gtk {
namespace {

// The modifier bit that carries one of these keysyms, or 0 when none does.
unsigned modifier_mask_of(Display* display, std::initializer_list<KeySym> symbols) {
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
    for (int slot = 0; slot < map->max_keypermod; ++slot) {
      const KeyCode code = map->modifiermap[modifier * map->max_keypermod + slot];
      if (code == 0) continue;
      const KeySym symbol = XkbKeycodeToKeysym(display, code, 0, 0);
      for (KeySym wanted : symbols) {
        if (symbol == wanted) mask = 1U << modifier;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// The physical Space key by its XKB key name, whatever symbol the layout puts on it.
KeyCode physical_space_key(Display* display) {
  KeyCode found = 0;
  if (XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd); keyboard != nullptr) {
    if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names != nullptr &&
        keyboard->names->keys != nullptr) {
      for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && found == 0; ++code) {
        if (std::strncmp(keyboard->names->keys[code].name, "SPCE", XkbKeyNameLength) == 0) {
          found = static_cast<KeyCode>(code);
        }
      }
    }
    XkbFreeKeyboard(keyboard, 0, True);
  }
  if (found == 0) found = XKeysymToKeycode(display, XK_space);
  return found;
}

class X11Hotkey final : public GlobalHotkey::Backend {
 public:
  X11Hotkey(GdkDisplay* display, GlobalHotkey::Handler handler)
      : Backend(std::move(handler)),
        display_(display),
        xdisplay_(GDK_DISPLAY_XDISPLAY(display)),
        root_(gdk_x11_window_get_xid(gdk_screen_get_root_window(gdk_display_get_default_screen(display)))),
        root_window_(gdk_screen_get_root_window(gdk_display_get_default_screen(display))) {}

  ~X11Hotkey() override {
    if (filtering_) gdk_window_remove_filter(root_window_, &X11Hotkey::filter, this);
    ungrab();
  }
  X11Hotkey(const X11Hotkey&) = delete;
  X11Hotkey& operator=(const X11Hotkey&) = delete;

  // False when another client holds any of the combinations.
  bool grab() {
    key_ = physical_space_key(xdisplay_);
    if (key_ == 0) return false;
    unsigned super = modifier_mask_of(xdisplay_, {XK_Super_L, XK_Super_R});
    if (super == 0) super = Mod4Mask;
    modifiers_ = super | ShiftMask;

    // Caps Lock, Num Lock and Scroll Lock must not stop the shortcut, so every
    // combination of them is grabbed as well.
    std::vector<unsigned> locks;
    for (unsigned mask : {static_cast<unsigned>(LockMask), modifier_mask_of(xdisplay_, {XK_Num_Lock}),
                          modifier_mask_of(xdisplay_, {XK_Scroll_Lock})}) {
      if (mask != 0 && (mask & modifiers_) == 0 && (ignorable_ & mask) == 0) {
        locks.push_back(mask);
        ignorable_ |= mask;
      }
    }
    for (unsigned subset = 0; subset < (1U << locks.size()); ++subset) {
      unsigned extra = 0;
      for (std::size_t bit = 0; bit < locks.size(); ++bit) {
        if ((subset & (1U << bit)) != 0) extra |= locks[bit];
      }
      grabbed_.push_back(modifiers_ | extra);
    }

    // A combination already grabbed by another client answers BadAccess
    // asynchronously; the trap syncs and collects it instead of ending the process.
    gdk_x11_display_error_trap_push(display_);
    for (unsigned mask : grabbed_) {
      XGrabKey(xdisplay_, key_, mask, root_, False, GrabModeAsync, GrabModeAsync);
    }
    if (gdk_x11_display_error_trap_pop(display_) != 0) {
      ungrab();
      return false;
    }

    // A held key then repeats presses without releases in between.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(xdisplay_, True, &detectable);
    gdk_window_add_filter(root_window_, &X11Hotkey::filter, this);
    filtering_ = true;
    return true;
  }

 private:
  void ungrab() {
    if (grabbed_.empty()) return;
    gdk_x11_display_error_trap_push(display_);
    for (unsigned mask : grabbed_) XUngrabKey(xdisplay_, key_, mask, root_);
    // Synced, so the key is free for others when this returns.
    XSync(xdisplay_, False);
    gdk_x11_display_error_trap_pop_ignored(display_);
    grabbed_.clear();
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent* /*event*/, gpointer data) {
    auto* self = static_cast<X11Hotkey*>(data);
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    if (key.keycode != self->key_ || key.window != self->root_) return GDK_FILTER_CONTINUE;
    if (event->type == KeyPress) {
      constexpr unsigned kModifierBits = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask |
                                         Mod4Mask | Mod5Mask;
      if ((key.state & kModifierBits & ~self->ignorable_) != self->modifiers_) return GDK_FILTER_CONTINUE;
      self->deliver(true, static_cast<std::uint32_t>(key.time));
    } else {
      // The modifiers may already be up when Space is released.
      self->deliver(false, static_cast<std::uint32_t>(key.time));
    }
    return GDK_FILTER_REMOVE;
  }

  GdkDisplay* display_;
  Display* xdisplay_;
  Window root_;
  GdkWindow* root_window_;  // owned by GDK for the display's lifetime
  KeyCode key_ = 0;
  unsigned modifiers_ = 0;
  unsigned ignorable_ = 0;
  std::vector<unsigned> grabbed_;
  bool filtering_ = false;
};

}  // namespace

BackendResult register_x11_hotkey(GdkDisplay* display, GlobalHotkey::Handler handler) {
  auto hotkey = std::make_unique<X11Hotkey>(display, std::move(handler));
  if (!hotkey->grab()) return Error{"The quick-search shortcut is taken by another application"};
  return std::unique_ptr<GlobalHotkey::Backend>(std::move(hotkey));
}

}  // namespace kelvo::shell::gtk
