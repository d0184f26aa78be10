// The system URL opener: GIO's default handler for the scheme, asynchronously, and
// never a shell command. The caller hears the outcome once GIO's launch is over.

#include "shell/gtk/shell_internal.h"
#include "url/url.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace kelvo::shell::gtk {
namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer data) noexcept {
  const std::unique_ptr<OpenedCallback> done(static_cast<OpenedCallback*>(data));
  GErrorPtr error;
  const bool launched = g_app_info_launch_default_for_uri_finish(result, error.out()) != FALSE;
  guarded([&] {
    if (!*done) return;
    if (launched) {
      (*done)(Ok{});
    } else {
      (*done)(Error{error ? error.message() : std::string("The address could not be opened")});
    }
  });
}

}  // namespace

void GtkShell::open_url(std::string_view url, OpenedCallback done) {
  // GIO refuses a "%" that starts no escape; "%25" names the same thing.
  const std::string target = url::escape_stray_percent_signs(url);
  if (!g_uri_is_valid(target.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    if (done) done(Error{"not a URL: " + target});
    return;
  }
  const GObjectPtr<GAppLaunchContext> context = GObjectPtr<GAppLaunchContext>::adopt(g_app_launch_context_new());
  leave_out_engine_preload(context.get());
  g_app_info_launch_default_for_uri_async(target.c_str(), context.get(), nullptr, on_launched,
                                          new OpenedCallback(std::move(done)));
}

}  // namespace kelvo::shell::gtk
