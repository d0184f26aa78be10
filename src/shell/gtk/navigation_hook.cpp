// Every navigation of a window's web view goes through its navigation handler: top
// frame, frames inside the page, redirects and requests for new windows. New
// windows are never opened; the handler decides what the system opener gets.

#include "shell/gtk/shell_internal.h"

#include <string>

namespace kelvo::shell::gtk {
namespace {

std::string request_uri(WebKitNavigationAction* action) {
  if (action == nullptr) return {};
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? std::string(uri) : std::string();
}

}  // namespace

void GtkShell::install_navigation_hook(Window& window) {
  WebKitWebView* view = window.view.get();
  window.decide_policy = SignalConnection(
      view, g_signal_connect(view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), &window));
  window.create_view =
      SignalConnection(view, g_signal_connect(view, "create", G_CALLBACK(ShellCallbacks::on_create), &window));
}

gboolean ShellCallbacks::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) noexcept {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses keep the engine's handling
  }
  auto* window = static_cast<GtkShell::Window*>(data);
  const bool allowed = guarded(false, [&] {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    return window->navigation ? window->navigation(request_uri(action)) : false;
  });
  // A new window is never opened, whatever the handler said.
  if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open() and similar arrive here without a policy decision first.
GtkWidget* ShellCallbacks::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) noexcept {
  auto* window = static_cast<GtkShell::Window*>(data);
  guarded([&] {
    if (window->navigation) (void)window->navigation(request_uri(action));
  });
  return nullptr;
}

}  // namespace kelvo::shell::gtk
