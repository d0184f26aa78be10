#include "app/menu.h"

#include "app/startup.h"

#include <array>

namespace kelvo::app {
namespace {

using Kind = shell::MenuEntry::Kind;

constexpr std::array kTrayMenu = {
    shell::MenuEntry{Kind::item, "open", "Open Kelvo"},
    shell::MenuEntry{Kind::item, "lock", "Lock Kelvo"},
    shell::MenuEntry{Kind::separator, "", ""},
    shell::MenuEntry{Kind::item, "setup", "Run setup again\u2026"},
    shell::MenuEntry{Kind::separator, "", ""},
    shell::MenuEntry{Kind::item, "quit", "Quit Kelvo"},
};

}  // namespace

std::span<const shell::MenuEntry> tray_menu() { return kTrayMenu; }

void handle_menu_event(App& app, std::string_view id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "lock") {
    // The page locks the vault; the window stays as it is.
    (void)app.shell.emit_page_event(kLockEvent);
  } else if (id == "setup") {
    rerun_setup(app);
  } else if (id == "quit") {
    quit(app, 0);
  }
}

void rerun_setup(App& app) {
  if (app.state) {
    // The save happens under the settings lock so that no command sees the record
    // between the change and the file write.
    app.state->update_settings([&](setup::Settings& settings) {
      settings.accepted_version.reset();
      (void)setup::save_settings_to(app.settings_file, settings);
    });
    app.state->set_server_origin(std::nullopt);
  }
  app.shell.set_security_key_origin("");
  if (app.shell.has_window(shell::kMainWindowLabel)) {
    (void)app.shell.navigate(shell::kMainWindowLabel, wizard_url());
  }
  show_main_window(app);
}

void handle_quick_search(App& app, shell::ShortcutState state) {
  if (state != shell::ShortcutState::pressed) return;
  show_main_window(app);
  (void)app.shell.emit_page_event(kQuickSearchEvent);
}

}  // namespace kelvo::app
