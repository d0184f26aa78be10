#include "app/menu.h"

#include "app/startup.h"

#include <array>
#include <chrono>
#include <utility>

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
    // The page locks the vault; the window stays as it is. A secret copied from the
    // vault does not outlive the lock.
    (void)app.shell.emit_page_event(kLockEvent);
    app.shell.clear_copied_text();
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
  app.failed_load.reset();
  app.failure_shown = false;
  if (app.shell.has_window(shell::kMainWindowLabel)) {
    (void)app.shell.navigate(shell::kMainWindowLabel, wizard_url());
    // The wizard does not listen; the next server page will say when it does.
    app.page_listens_for_quick_search = false;
  }
  show_main_window(app);
}

void handle_quick_search(App& app, shell::ShortcutState state) {
  if (state != shell::ShortcutState::pressed) return;
  show_main_window(app);
  if (app.page_listens_for_quick_search) {
    (void)app.shell.emit_page_event(kQuickSearchEvent);
    return;
  }
  // The page is still loading (Kelvo was started for this): it gets the event once it
  // listens, if that comes soon enough to still be an answer to the key.
  app.quick_search_due = std::chrono::steady_clock::now() + app.quick_search_wait;
}

void on_page_listens(App& app, std::string_view event) {
  if (event != kQuickSearchEvent) return;
  app.page_listens_for_quick_search = true;
  const std::optional<std::chrono::steady_clock::time_point> due = std::exchange(app.quick_search_due, std::nullopt);
  if (due && std::chrono::steady_clock::now() <= *due) (void)app.shell.emit_page_event(kQuickSearchEvent);
}

}  // namespace kelvo::app
