// The page's web process ending without being asked to (a crash, the memory limit,
// a kill from outside) leaves the view showing the dead page's last picture. The
// window's handler is told, as a load failure of its own kind, and decides what
// the window shows next. Ends the shell asked for itself (the screen-reader watch
// gives pages a new process) are not reported.

#include "shell/gtk/shell_internal.h"
#include "shell/gtk/web_view_features.h"

#include <string>

namespace kelvo::shell::gtk {
namespace {

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) noexcept {
  auto* window = static_cast<GtkShell::Window*>(data);
  guarded([&] {
    const std::optional<std::string> why = unexpected_end(reason);
    if (!why || !window->load_failed) return;
    // A load that was under way died with the process; its timeout means nothing now.
    if (window->load_timer != 0) g_source_remove(window->load_timer);
    window->load_timer = 0;
    const gchar* uri = webkit_web_view_get_uri(view);
    (void)window->load_failed(
        LoadFailure{LoadError::page_crashed, uri != nullptr ? uri : "", *why, true, std::nullopt});
  });
}

}  // namespace

std::optional<std::string> unexpected_end(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "The page's process ended unexpectedly";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "The page's process used more memory than it is allowed";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      break;
  }
  return std::nullopt;
}

void install_page_process_watch(GtkShell::Window& window) {
  WebKitWebView* view = window.view.get();
  window.process_ended = SignalConnection(
      view, g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window));
}

}  // namespace kelvo::shell::gtk
