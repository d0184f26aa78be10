// The menu-bar (tray) icon: one per shell, kept until the shell goes; and whether a
// host shows it.

#include "shell/gtk/shell_internal.h"
#include "shell/gtk/tray/tray.h"

#include <utility>

namespace kelvo::shell::gtk {

Status GtkShell::create_tray(TrayOptions options) {
  if (tray_) return Error{"the tray icon already exists"};
  Result<std::unique_ptr<Tray>> tray = Tray::create(std::move(options), config_.application_id);
  if (!tray) return Error{tray.error()};
  tray_ = std::move(tray).value();
  return Ok{};
}

bool GtkShell::has_tray_host() const { return tray_host_ && tray_host_->has_host(); }

}  // namespace kelvo::shell::gtk
