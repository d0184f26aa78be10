// The web view's context menu: a vault page is not a browser tab, so no entry that
// navigates or downloads on its own. Copy, cut, paste, select all and the spelling
// entries stay.

#include "shell/gtk/shell_internal.h"
#include "shell/gtk/web_view_features.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kelvo::shell::gtk {
namespace {

constexpr std::array kNavigatingActions = {
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
    WEBKIT_CONTEXT_MENU_ACTION_STOP,
    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
};

// Inspect Element is removed only when keep_inspector is false. Any other action is removed when
// kNavigatingActions lists it: RELOAD goes, while COPY or PASTE stay.
bool removed(WebKitContextMenuAction action, bool keep_inspector) {
  if (action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) return !keep_inspector;
  return std::find(kNavigatingActions.begin(), kNavigatingActions.end(), action) != kNavigatingActions.end();
}

// Takes a snapshot of the menu's items into a vector, so the callers' removals do not change the
// list they are walking.
std::vector<WebKitContextMenuItem*> items_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(item->data));
  }
  return items;
}

// data is keep_inspector packed by install_context_menu with GINT_TO_POINTER. Returning TRUE tells
// the engine to show no menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) noexcept {
  return guarded<gboolean>(TRUE, [&]() -> gboolean {
    remove_navigation_items(menu, GPOINTER_TO_INT(data) != 0);
    // Nothing left: no menu at all rather than an empty one.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  });
}

}  // namespace

void remove_navigation_items(WebKitContextMenu* menu, bool keep_inspector) {
  for (WebKitContextMenuItem* item : items_of(menu)) {
    if (removed(webkit_context_menu_item_get_stock_action(item), keep_inspector)) webkit_context_menu_remove(menu, item);
  }
  // Separators that no longer separate anything: leading, trailing and doubled ones.
  bool previous_was_separator = true;
  // A fresh snapshot, taken after the first pass has removed actions.
  const std::vector<WebKitContextMenuItem*> left = items_of(menu);
  for (WebKitContextMenuItem* item : left) {
    const bool separator = webkit_context_menu_item_is_separator(item) != FALSE;
    if (separator && previous_was_separator) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    previous_was_separator = separator;
  }
  // The loop cannot tell a separator is last until it ends, so a trailing one is removed here.
  // [Copy, sep, Paste, sep] becomes [Copy, sep, Paste].
  const guint count = webkit_context_menu_get_n_items(menu);
  if (count > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
}

// The flag travels as a pointer-sized integer, so nothing is allocated and nothing needs freeing
// when the handler goes.
void install_context_menu(WebKitWebView* view, bool keep_inspector) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), GINT_TO_POINTER(keep_inspector ? 1 : 0));
}

}  // namespace kelvo::shell::gtk
