#pragma once
// The web view's everyday features, one file each: downloads, page data, the open
// dialog, permission requests, the context menu and zoom.

#include "base/result.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/gtk_shell.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kelvo::shell::gtk {

// downloads.cpp: every download of the context goes through `allow` and then the
// save dialog; it is written under a temporary name and renamed when complete.
void install_downloads(WebKitWebContext* context, DownloadFilter allow, FileNamer name);
// A blob: or data: URL: never shown in a window, only ever saved.
bool is_export_url(std::string_view url);

// web_data.cpp: page data (storage, cache) under the application's own folders,
// with cookies kept across starts in a file only the user can read (keep_cookies,
// called on the manager once its context exists).
GObjectPtr<WebKitWebsiteDataManager> make_website_data_manager(std::string_view application_id);
void keep_cookies(WebKitWebsiteDataManager* manager, std::string_view application_id);

// file_chooser.cpp: <input type=file> through the platform's open dialog.
void install_file_chooser(WebKitWebView* view);
// Offers `filter`, chosen, and every file one choice away, as browsers do.
void offer_filter_then_everything(GtkFileChooser* chooser, GtkFileFilter* filter);

// permission_requests.cpp: every request is refused, with a line on stderr.
void install_permission_requests(WebKitWebView* view);

// context_menu.cpp: no entry that navigates or downloads on its own.
void install_context_menu(WebKitWebView* view, bool keep_inspector);
void remove_navigation_items(WebKitContextMenu* menu, bool keep_inspector);

// zoom.cpp: Ctrl+plus, Ctrl+minus and Ctrl+0 in `window` zoom `view`.
void install_zoom(GtkWidget* window, WebKitWebView* view);

// load_failure.cpp: the window's top-level load failures, its load timeout and its
// reappearance, reported through the window's handlers.
void install_load_failure(GtkShell::Window& window);
// A top-level response of 502, 503 or 504 reported as the server not answering;
// true when the handler put its page in its place and the response is to be dropped.
bool report_gateway_answer(GtkShell::Window& window, WebKitResponsePolicyDecision* decision);
// The load timeout stops while the user is asked something (a certificate, a PIN),
// and starts again, while the page is still loading, once answered.
void pause_load_timeout(GtkShell::Window& window);
void resume_load_timeout(GtkShell::Window& window);

// client_certificates.cpp: the main view's requests for a certificate of the user's own.
void install_client_certificates(GtkShell::Window& window);
// Automated runs only: KELVO_TEST_ALLOWED_CERTIFICATE="host=/path/cert.pem" lets the
// tests' second host (a frame that asks for a certificate) be reached at all.
void allow_test_certificate(WebKitWebContext* context);
// error_page_colours.cpp: a top-level page of an HTTP error status that sets no
// background is shown in the usual page colours instead of the view's black.
void install_error_page_colours(WebKitWebView* view);
// The neutral error for an engine's load error; nothing for a load that was
// cancelled or stopped by a decision of ours.
std::optional<LoadError> load_error_from(GQuark domain, int code);
// The problems a certificate check's flags name; never empty.
std::vector<CertificateProblem> certificate_problems(GTlsCertificateFlags flags);
CertificateFacts certificate_facts(GTlsCertificate* certificate, GTlsCertificateFlags flags);

// page_process.cpp: the page's web process ending unexpectedly, reported through
// the window's load failure handler as LoadError::page_crashed.
void install_page_process_watch(GtkShell::Window& window);
// The detail of an unexpected end; nothing for an end the shell asked for.
std::optional<std::string> unexpected_end(WebKitWebProcessTerminationReason reason);

}  // namespace kelvo::shell::gtk
