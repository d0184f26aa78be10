#pragma once
// The Linux backend of the shell interface: GTK 3 and WebKitGTK. What main hands to
// app::run; nothing of GTK shows here.

#include "base/result.h"
#include "shell/shell.h"

#include <memory>

namespace kelvo::shell::gtk {

// Initialises GTK and WebKit: the application, its web context, the packaged-asset
// scheme (secure, before any view exists) and the bridge extension. An error text
// when there is no display or the extension is missing.
Result<std::unique_ptr<Shell>> make_gtk_shell(const ShellConfig& config);

}  // namespace kelvo::shell::gtk
