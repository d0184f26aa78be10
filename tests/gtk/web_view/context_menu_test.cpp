// The context menu filter on menus built from WebKit's own stock items, as the web
// view hands them over for a link, an image and an editable field.

#include "shell/gtk/web_view_features.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo::shell::gtk {
namespace {

// Separators carry no stock action, so the "no action" value stands for a separator in the lists
// below.
constexpr WebKitContextMenuAction kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// Builds a menu from stock actions, turning each kSeparator into a real separator item. The caller
// owns the result and must unref it.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (const WebKitContextMenuAction action : actions) {
    webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                          : webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

// Reads the menu back in order in the same encoding, so the comparison checks where separators sit
// as well as which items remain.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> actions;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    actions.push_back(webkit_context_menu_item_is_separator(entry) ? kSeparator
                                                                   : webkit_context_menu_item_get_stock_action(entry));
  }
  return actions;
}

// Each row gives what WebKit offers and what the filter should keep. In "link and image" only the
// two copy items survive, with the separator between them. The separator before the group that is
// removed entirely goes too, and a leading separator is dropped as in the inspector row.
TEST(ContextMenu, KeepsEditingAndSpellingDropsNavigation) {
  const struct {
    const char* name;
    std::vector<WebKitContextMenuAction> offered;
    bool keep_inspector;
    std::vector<WebKitContextMenuAction> kept;
  } table[] = {
      {"page background",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       false,
       {}},
      {"link and image",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK},
       false,
       {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD}},
      {"misspelt word in a field",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       false,
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {"inspector kept under automation",
       {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       true,
       {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}},
  };
  // Every row gets a fresh menu, because remove_navigation_items changes the menu in place.
  for (const auto& row : table) {
    WebKitContextMenu* menu = menu_of(row.offered);
    remove_navigation_items(menu, row.keep_inspector);
    EXPECT_EQ(actions_of(menu), row.kept) << row.name;
    g_object_unref(menu);
  }
}

}  // namespace
}  // namespace kelvo::shell::gtk

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // WebKit menu items need GTK initialised. Without a display the run fails at once instead of
  // crashing inside the tests.
  if (gtk_init_check(&argc, &argv) == FALSE) return 1;
  return RUN_ALL_TESTS();
}
