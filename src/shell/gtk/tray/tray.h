#pragma once
// The tray icon (a StatusNotifierItem through libayatana-appindicator, never its
// XEmbed fallback) and its menu, and whether a StatusNotifier host shows it.

#include "base/result.h"
#include "shell/shell.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kelvo::shell::gtk {

// Whether a StatusNotifier host runs on the session bus (a watcher that says a host
// is registered), followed as watchers and hosts come and go. Main thread only; false
// until the first answer.
class TrayHostWatch {
 public:
  TrayHostWatch();
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  [[nodiscard]] bool has_host() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Tray {
 public:
  // Creates the icon with its image, tooltip and menu and shows it; the chosen item's
  // id goes to options.on_activate, on the main thread. The image is kept in the
  // application's cache folder. Call on the main thread after gtk_init. An error text
  // when the icon image or the indicator cannot be made.
  static Result<std::unique_ptr<Tray>> create(TrayOptions options, std::string_view application_id);

  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The PNG the indicator shows (in the folder handed to it as icon theme path).
  [[nodiscard]] std::filesystem::path icon_file() const;
  // The GtkMenu attached to the indicator, for inspection by tests.
  [[nodiscard]] void* gtk_menu_for_testing() const;
  // Activates the item with this id through the menu item's own "activate" signal,
  // as a click would. False when no item has the id. Tests only.
  bool activate_for_testing(std::string_view id);

 private:
  struct Impl;
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::shell::gtk
