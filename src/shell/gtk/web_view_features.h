#pragma once
// The web view's everyday features, one file each: downloads, page data, the open
// dialog, permission requests, the context menu and zoom.

#include "base/result.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/gtk_shell.h"

#include <optional>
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
// The neutral error for an engine's load error; nothing for a load that was
// cancelled or stopped by a decision of ours.
std::optional<LoadError> load_error_from(GQuark domain, int code);
// The problems a certificate check's flags name; never empty.
std::vector<CertificateProblem> certificate_problems(GTlsCertificateFlags flags);
CertificateFacts certificate_facts(GTlsCertificate* certificate, GTlsCertificateFlags flags);

}  // namespace kelvo::shell::gtk
