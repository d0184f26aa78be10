// Ctrl+plus, Ctrl+minus and Ctrl+0 zoom the page, as in a browser. The level belongs
// to the view, so it holds across navigations until the app quits.

#include "shell/gtk/shell_internal.h"
#include "shell/gtk/web_view_features.h"
#include "shell/zoom_levels.h"

namespace kelvo::shell::gtk {
namespace {

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
  return guarded<gboolean>(FALSE, [&]() -> gboolean {
    // Shift may be part of the key (plus is Shift+= on many layouts).
    const guint modifiers =
        event->state & static_cast<guint>(gtk_accelerator_get_default_mod_mask()) & ~static_cast<guint>(GDK_SHIFT_MASK);
    if (modifiers != GDK_CONTROL_MASK) return FALSE;
    auto* view = WEBKIT_WEB_VIEW(data);
    const double level = webkit_web_view_get_zoom_level(view);
    switch (event->keyval) {
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_KP_Add:
        webkit_web_view_set_zoom_level(view, zoom_in(level));
        return TRUE;
      case GDK_KEY_minus:
      case GDK_KEY_underscore:
      case GDK_KEY_KP_Subtract:
        webkit_web_view_set_zoom_level(view, zoom_out(level));
        return TRUE;
      case GDK_KEY_0:
      case GDK_KEY_KP_0:
      case GDK_KEY_KP_Insert:
        webkit_web_view_set_zoom_level(view, kDefaultZoom);
        return TRUE;
      default:
        return FALSE;
    }
  });
}

}  // namespace

void install_zoom(GtkWidget* window, WebKitWebView* view) {
  // Before the view sees the keys, and gone with the view.
  g_signal_connect_object(window, "key-press-event", G_CALLBACK(on_key_press), view, GConnectFlags{});
}

}  // namespace kelvo::shell::gtk
