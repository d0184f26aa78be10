// The system URL opener: GIO's default handler for the scheme, asynchronously, and
// never a shell command.

#include "shell/gtk/shell_internal.h"

#include <gio/gio.h>

#include <string>

namespace kelvo::shell::gtk {
namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer) noexcept {
  // A failure of the opener is dropped: nothing is shown to the user.
  GErrorPtr error;
  g_app_info_launch_default_for_uri_finish(result, error.out());
}

}  // namespace

Status GtkShell::open_url(std::string_view url) {
  const std::string target(url);
  if (!g_uri_is_valid(target.c_str(), G_URI_FLAGS_NONE, nullptr)) return Error{"not a URL: " + target};
  g_app_info_launch_default_for_uri_async(target.c_str(), nullptr, nullptr, on_launched, nullptr);
  return Ok{};
}

}  // namespace kelvo::shell::gtk
