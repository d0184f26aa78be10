// <input type=file>: the platform's open dialog (through the desktop portal where
// there is one), with the page's multiple selection and its accepted types. A
// cancelled dialog gives the page no file.

#include "shell/gtk/shell_internal.h"
#include "shell/gtk/web_view_features.h"

#include <vector>

namespace kelvo::shell::gtk {
namespace {

// Lives while its dialog is open; freed by the dialog's answer.
struct OpenRequest {
  // A reference of its own keeps the engine's request alive after the signal handler returns,
  // until the dialog answers.
  GObjectPtr<WebKitFileChooserRequest> request;
  GObjectPtr<GtkFileChooserNative> dialog;
  SignalConnection response;
};

// Takes back ownership released in on_run_file_chooser. When open goes, its members go in reverse
// order: the response connection is cut first, then the dialog and the request are dropped.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  std::unique_ptr<OpenRequest> open(static_cast<OpenRequest*>(data));
  guarded([&] {
    WebKitFileChooserRequest* request = open->request.get();
    // Any answer other than accept, such as cancel or closing the dialog, cancels the request, so
    // the page gets no file.
    if (response != GTK_RESPONSE_ACCEPT) return webkit_file_chooser_request_cancel(request);
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<const gchar*> names;
    for (GSList* file = files; file != nullptr; file = file->next) names.push_back(static_cast<const gchar*>(file->data));
    // select_files takes a null-terminated array. Two chosen files give a size of 3, while no
    // files gives a size of 1 and a cancel.
    names.push_back(nullptr);
    if (names.size() > 1) {
      webkit_file_chooser_request_select_files(request, names.data());
    } else {
      webkit_file_chooser_request_cancel(request);
    }
    // The names array points into these strings, so they are freed only after the engine has been
    // handed the selection.
    g_slist_free_full(files, g_free);
  });
}

// TRUE tells the engine this handler answers the request, later, from the dialog.
gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) noexcept {
  return guarded<gboolean>(FALSE, [&]() -> gboolean {
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    auto open = std::make_unique<OpenRequest>();
    // The signal lends the request, so a reference is added rather than adopted.
    open->request = GObjectPtr<WebKitFileChooserRequest>::retain(request);
    open->dialog = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        multiple ? "Open Files" : "Open File", GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
        GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->dialog.get()), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    // The page's accepted types first; every file one choice away, as browsers do.
    if (GtkFileFilter* accepted = webkit_file_chooser_request_get_mime_types_filter(request)) {
      gtk_file_filter_set_name(accepted, "Accepted files");
      offer_filter_then_everything(chooser, accepted);
    }
    // From here the response handler owns the OpenRequest and deletes it when the dialog answers.
    OpenRequest* raw = open.release();
    raw->response = SignalConnection(raw->dialog.get(),
                                     g_signal_connect(raw->dialog.get(), "response", G_CALLBACK(on_response), raw));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(raw->dialog.get()));
    return TRUE;
  });
}

}  // namespace

// Both filters are added, but the given one is selected at first. "All files" matches the pattern
// "*" and is one choice away.
void offer_filter_then_everything(GtkFileChooser* chooser, GtkFileFilter* filter) {
  gtk_file_chooser_add_filter(chooser, filter);
  GtkFileFilter* everything = gtk_file_filter_new();
  gtk_file_filter_set_name(everything, "All files");
  gtk_file_filter_add_pattern(everything, "*");
  gtk_file_chooser_add_filter(chooser, everything);
  gtk_file_chooser_set_filter(chooser, filter);
}

// No data is passed; each request builds its own OpenRequest.
void install_file_chooser(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
}

}  // namespace kelvo::shell::gtk
