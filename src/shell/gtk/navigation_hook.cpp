// Every navigation of a window's web view goes through its navigation handler: top
// frame, frames inside the page, redirects and requests for new windows. New
// windows are never opened; the handler decides what the system opener gets.
// Packaged pages are shown only in the top frame: a page that framed one could
// overlay it.

#include "shell/packaged_scheme.h"
#include "shell/gtk/shell_internal.h"
#include "shell/gtk/web_view_features.h"

#include <string>

namespace kelvo::shell::gtk {
namespace {

std::string request_uri(WebKitNavigationAction* action) {
  if (action == nullptr) return {};
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? std::string(uri) : std::string();
}

// The engine tells the frame only with the response: a packaged page arriving for a
// subframe is dropped there, before it is shown.
bool packaged_page_in_subframe(WebKitResponsePolicyDecision* decision) {
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision) != FALSE) return false;
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const char* scheme = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;  // interned, lower case
  return scheme != nullptr && kPackagedAssetScheme == scheme;
}

}  // namespace

void GtkShell::install_navigation_hook(Window& window) {
  WebKitWebView* view = window.view.get();
  window.decide_policy = SignalConnection(
      view, g_signal_connect(view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), &window));
  window.create_view =
      SignalConnection(view, g_signal_connect(view, "create", G_CALLBACK(ShellCallbacks::on_create), &window));
}

gboolean ShellCallbacks::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) noexcept {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    auto* window = static_cast<GtkShell::Window*>(data);
    // A proxy's "server down" page gives way to the failure page.
    if (guarded(false, [&] { return report_gateway_answer(*window, response); })) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    const bool refused = guarded(true, [&] {
      // An export let through below is only ever saved: were it about to be shown, in
      // the window or in a frame, it was no download.
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
      const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
      return (uri != nullptr && is_export_url(uri)) || packaged_page_in_subframe(response);
    });
    if (!refused) return FALSE;  // every other response keeps the engine's handling
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* window = static_cast<GtkShell::Window*>(data);
  const bool allowed = guarded(false, [&] {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = request_uri(action);
    if (window->navigation && window->navigation(uri)) return true;
    // A click on <a download> of the vault's export: the engine turns it into a
    // download once let through, and the download asks where to save it.
    return type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_export_url(uri) &&
           webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
           may_download(*window->shell, view, uri);
  });
  // A new window is never opened, whatever the handler said.
  if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

bool ShellCallbacks::may_download(const GtkShell& shell, WebKitWebView* view, std::string_view url) {
  const gchar* page = webkit_web_view_get_uri(view);
  return shell.config_.allow_download && shell.config_.allow_download(url, page != nullptr ? page : "", "");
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
