// Downloads. What the rules allow goes through the save dialog; nothing is written
// before the user has picked a place, and the file appears under its chosen name only
// once it is complete, readable by the user only. A failed or cancelled download
// leaves nothing behind.

#include "shell/gtk/shell_internal.h"
#include "shell/gtk/web_view_features.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <utility>

namespace kelvo::shell::gtk {
namespace {

constexpr char kDialogTitle[] = "Save File";

struct Downloads;

struct Job {
  Downloads* owner = nullptr;
  GObjectPtr<WebKitDownload> download;
  GObjectPtr<GtkFileChooserNative> dialog;
  std::string target;   // the file the user chose
  std::string partial;  // what the engine writes until the download is complete
  bool failed = false;
  // Last: cut before the objects above go.
  SignalConnection decide_destination;
  SignalConnection failed_signal;
  SignalConnection finished_signal;
  SignalConnection dialog_response;
};

struct Downloads {
  DownloadFilter allow;
  FileNamer name;
  std::list<std::unique_ptr<Job>> jobs;

  void remove(const Job* job) {
    jobs.remove_if([job](const std::unique_ptr<Job>& held) { return held.get() == job; });
  }
};

std::string source_url(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  const gchar* uri = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
  if (uri == nullptr || *uri == '\0') {
    WebKitURIRequest* request = webkit_download_get_request(download);
    uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  }
  return uri != nullptr ? std::string(uri) : std::string();
}

std::string content_disposition(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  SoupMessageHeaders* headers = response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  return value != nullptr ? std::string(value) : std::string();
}

// For the log: a data: URL is its content, and a query may hold a token.
std::string describe(const std::string& url) {
  if (g_ascii_strncasecmp(url.c_str(), "data:", 5) == 0) return "a data: URL";
  return url.substr(0, url.find_first_of("?#"));
}

// An empty file of our own beside the chosen one, for the engine to write into.
Result<std::string> reserve_partial(const std::filesystem::path& target) {
  std::string pattern = (target.parent_path() / ".kelvo-download-XXXXXX").string();
  const int fd = g_mkstemp_full(pattern.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return Error{g_strerror(errno)};
  close(fd);
  return pattern;
}

void cancel(Job& job) {
  // May finish the job at once: nothing may touch it afterwards.
  webkit_download_cancel(job.download.get());
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  auto* job = static_cast<Job*>(data);
  guarded([&] {
    const GCharPtr chosen = GCharPtr::adopt(
        response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr);
    if (!chosen) return cancel(*job);
    Result<std::string> partial = reserve_partial(chosen.get());
    if (!partial) {
      std::fprintf(stderr, "Kelvo: cannot save %s: %s\n", chosen.get(), partial.error().c_str());
      return cancel(*job);
    }
    job->target = chosen.str();
    job->partial = std::move(partial).value();
    webkit_download_set_allow_overwrite(job->download.get(), TRUE);
    webkit_download_set_destination(job->download.get(), job->partial.c_str());
  });
}

void ask_where(Job& job, WebKitWebView* view, const char* suggested) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  // The native dialog goes through the desktop portal where there is one.
  job.dialog = GObjectPtr<GtkFileChooserNative>::adopt(
      gtk_file_chooser_native_new(kDialogTitle, parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(job.dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(job.dialog.get()), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(chooser, folder != nullptr ? folder : g_get_home_dir());
  const std::string name = job.owner->name ? job.owner->name(suggested != nullptr ? suggested : "") : "download";
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  job.dialog_response = SignalConnection(
      job.dialog.get(), g_signal_connect(job.dialog.get(), "response", G_CALLBACK(on_dialog_response), &job));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(job.dialog.get()));
}

// Answered later, from the dialog: the engine waits until a destination is set.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) noexcept {
  auto* job = static_cast<Job*>(data);
  try {
    WebKitWebView* view = webkit_download_get_web_view(download);
    const std::string url = source_url(download);
    const gchar* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    const DownloadFilter& allow = job->owner->allow;
    if (view == nullptr || !allow || !allow(url, page != nullptr ? page : "", content_disposition(download))) {
      std::fprintf(stderr, "Kelvo: refused a download the vault did not ask for: %s\n", describe(url).c_str());
      cancel(*job);
      return TRUE;
    }
    ask_where(*job, view, suggested);
  } catch (...) {
    cancel(*job);
  }
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) noexcept {
  auto* job = static_cast<Job*>(data);
  job->failed = true;
  if (error != nullptr && !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    std::fprintf(stderr, "Kelvo: the download failed: %s\n", error->message);
  }
}

// After the last byte, or after a failure or a cancel.
void on_finished(WebKitDownload*, gpointer data) noexcept {
  auto* job = static_cast<Job*>(data);
  guarded([&] {
    if (job->partial.empty()) return;
    // Whatever mode the engine wrote it with: a vault's download is the user's alone.
    if (!job->failed && g_chmod(job->partial.c_str(), 0600) == 0 &&
        g_rename(job->partial.c_str(), job->target.c_str()) == 0) {
      return;
    }
    if (!job->failed) std::fprintf(stderr, "Kelvo: cannot save %s: %s\n", job->target.c_str(), g_strerror(errno));
    (void)g_unlink(job->partial.c_str());
  });
  job->owner->remove(job);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
  guarded([&] {
    auto* downloads = static_cast<Downloads*>(data);
    auto job = std::make_unique<Job>();
    job->owner = downloads;
    job->download = GObjectPtr<WebKitDownload>::retain(download);
    Job* raw = job.get();
    job->decide_destination = SignalConnection(
        download, g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), raw));
    job->failed_signal = SignalConnection(download, g_signal_connect(download, "failed", G_CALLBACK(on_failed), raw));
    job->finished_signal =
        SignalConnection(download, g_signal_connect(download, "finished", G_CALLBACK(on_finished), raw));
    downloads->jobs.push_back(std::move(job));
  });
}

}  // namespace

bool is_export_url(std::string_view url) {
  const auto scheme = [&](std::string_view name) {
    return url.size() > name.size() && g_ascii_strncasecmp(url.data(), name.data(), name.size()) == 0;
  };
  return scheme("blob:") || scheme("data:");
}

void install_downloads(WebKitWebContext* context, DownloadFilter allow, FileNamer name) {
  auto* downloads = new Downloads{std::move(allow), std::move(name), {}};
  // The jobs live as long as the context.
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started), downloads,
      [](gpointer data, GClosure*) noexcept { delete static_cast<Downloads*>(data); }, GConnectFlags{});
}

}  // namespace kelvo::shell::gtk
