#include "app/menu.h"

#include "app/startup.h"

#include <array>

namespace kelvo::app {
namespace {

using Kind = MenuEntry::Kind;

constexpr std::array kTrayMenu = {
    MenuEntry{Kind::item, "open", "Open Kelvo"},
    MenuEntry{Kind::item, "lock", "Lock Kelvo"},
    MenuEntry{Kind::separator, "", ""},
    MenuEntry{Kind::item, "setup", "Run setup again\u2026"},
    MenuEntry{Kind::separator, "", ""},
    MenuEntry{Kind::item, "quit", "Quit Kelvo"},
};

void show(MenuContext& context) {
  if (context.show_main_window) context.show_main_window();
}

void emit(MenuContext& context, std::string_view name) {
  if (context.emit_page_event) (void)context.emit_page_event(name);
}

}  // namespace

std::span<const MenuEntry> tray_menu() { return kTrayMenu; }

void handle_menu_event(std::string_view id, MenuContext& context) {
  if (id == "open") {
    show(context);
  } else if (id == "lock") {
    // The page locks the vault; the window stays as it is.
    emit(context, kLockEvent);
  } else if (id == "setup") {
    rerun_setup(context);
  } else if (id == "quit") {
    if (context.quit) context.quit(0);
  }
}

void rerun_setup(MenuContext& context) {
  // The save happens under the settings lock so that no command sees the record
  // between the change and the file write.
  context.state.update_settings([&](setup::Settings& settings) {
    settings.accepted_version.reset();
    (void)setup::save_settings_to(context.settings_path, settings);
  });
  context.state.set_server_origin(std::nullopt);
  if (context.navigate_main && (!context.has_main_window || context.has_main_window())) {
    (void)context.navigate_main(wizard_url());
  }
  show(context);
}

void handle_quick_search(ShortcutState state, MenuContext& context) {
  if (state != ShortcutState::pressed) return;
  show(context);
  emit(context, kQuickSearchEvent);
}

}  // namespace kelvo::app
