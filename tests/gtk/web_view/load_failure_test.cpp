// The engine's load errors, certificate flags and ends of the page's process in the
// shell's neutral terms.

#include "shell/gtk/shell_internal.h"
#include "shell/gtk/web_view_features.h"
#include "main_loop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace kelvo::shell::gtk {
namespace {

TEST(LoadFailure, EngineErrorsMapToNeutralErrors) {
  const struct {
    GQuark domain;
    int code;
    std::optional<LoadError> error;
  } table[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, LoadError::connection_refused},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, LoadError::host_not_found},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, LoadError::host_not_found},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, LoadError::network_unreachable},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, LoadError::timed_out},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, LoadError::network_unreachable},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, LoadError::network_unreachable},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, LoadError::connection_lost},
      {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, LoadError::connection_lost},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, LoadError::certificate},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, LoadError::other},
      {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, LoadError::other},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, LoadError::other},
      {g_quark_from_static_string("some-other-error-quark"), 1, LoadError::other},
      // Not failures: a load replaced by another, or stopped by a decision of ours.
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, std::nullopt},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, std::nullopt},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, std::nullopt},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, std::nullopt},
      {WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION, std::nullopt},
  };
  for (const auto& row : table) {
    EXPECT_EQ(load_error_from(row.domain, row.code), row.error) << g_quark_to_string(row.domain) << " " << row.code;
  }
}

TEST(LoadFailure, CertificateFlagsNameTheirProblems) {
  using P = CertificateProblem;
  const struct {
    int flags;
    std::vector<P> problems;
  } table[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, {P::unknown_issuer}},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, {P::wrong_host}},
      {G_TLS_CERTIFICATE_EXPIRED, {P::expired}},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, {P::not_yet_valid}},
      {G_TLS_CERTIFICATE_REVOKED, {P::revoked}},
      {G_TLS_CERTIFICATE_INSECURE, {P::insecure}},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, {P::other}},
      {G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY | G_TLS_CERTIFICATE_EXPIRED,
       {P::unknown_issuer, P::wrong_host, P::expired}},
      {0, {P::other}},
  };
  for (const auto& row : table) {
    EXPECT_EQ(certificate_problems(static_cast<GTlsCertificateFlags>(row.flags)), row.problems) << row.flags;
  }
}

// The screen-reader watch ends the page's process on purpose and reloads it itself:
// only the other ends reach the app.
TEST(PageProcess, OnlyEndsTheShellDidNotAskForAreReported) {
  EXPECT_EQ(unexpected_end(WEBKIT_WEB_PROCESS_CRASHED), "The page's process ended unexpectedly");
  EXPECT_EQ(unexpected_end(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT),
            "The page's process used more memory than it is allowed");
  EXPECT_EQ(unexpected_end(WEBKIT_WEB_PROCESS_TERMINATED_BY_API), std::nullopt);
}

// A shown window whose load failures are kept in `failures`.
WebKitWebView* watched_window(GtkShell::Window& window, std::vector<LoadFailure>& failures) {
  window.window = GObjectPtr<GtkWidget>::retain(gtk_offscreen_window_new());
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  window.view = GObjectPtr<WebKitWebView>::sink(view);
  gtk_container_add(GTK_CONTAINER(window.window.get()), GTK_WIDGET(view));
  gtk_widget_show_all(window.window.get());
  window.load_failed = [&failures](const LoadFailure& failure) {
    failures.push_back(failure);
    return true;
  };
  install_load_failure(window);
  return view;
}

// The engine can commit an empty secure page with no certificate behind it. Such a
// page is loaded again, where the certificate is checked; a second one in a row is
// reported. Alternate content commits the same way: a page, at an https address,
// that no certificate came with.
TEST(LoadFailure, ASecurePageCommittedWithoutACertificateIsLoadedAgainThenReported) {
  GtkShell::Window window;
  std::vector<LoadFailure> failures;
  WebKitWebView* view = watched_window(window, failures);
  const char* url = "https://vault.invalid/";

  webkit_web_view_load_alternate_html(view, "<title>Unchecked</title>", url, nullptr);
  // Loaded again: the name lookup of the real load is what fails.
  ASSERT_TRUE(spin_until([&] { return !failures.empty(); }));
  EXPECT_EQ(failures[0].error, LoadError::host_not_found) << failures[0].engine_message;
  EXPECT_EQ(failures[0].url, url);

  webkit_web_view_load_alternate_html(view, "<title>Unchecked</title>", url, nullptr);
  ASSERT_TRUE(spin_until([&] { return failures.size() > 1; }));
  EXPECT_EQ(failures[1].error, LoadError::other);
  EXPECT_EQ(failures[1].url, url);
  EXPECT_EQ(failures[1].engine_message, "The page arrived without a checked certificate");

  // A page that is not secure is left as it is, and ends the run of unchecked ones.
  webkit_web_view_load_alternate_html(view, "<title>Plain</title>", "http://vault.invalid/", nullptr);
  ASSERT_TRUE(spin_until([&] { return webkit_web_view_get_title(view) != nullptr &&
                                      std::string(webkit_web_view_get_title(view)) == "Plain"; }));
  webkit_web_view_load_alternate_html(view, "<title>Unchecked</title>", url, nullptr);
  ASSERT_TRUE(spin_until([&] { return failures.size() > 2; }));
  EXPECT_EQ(failures[2].error, LoadError::host_not_found) << failures[2].engine_message;
  EXPECT_EQ(failures.size(), 3u);
  gtk_widget_destroy(window.window.get());
}

// A server that takes connections and never answers: its loads wait until stopped.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    if (bind(fd_, any, length) == 0 && listen(fd_, 16) == 0 && getsockname(fd_, any, &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentServer() { close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  [[nodiscard]] bool listening() const { return port_ != 0; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The engine can cancel a first load by itself and load nothing after it. The load
// is made again once nothing else is loading; a second time in a row, it is reported.
// A stop from anyone but the engine stands in for its cancellation here.
TEST(LoadFailure, AFirstLoadTheEngineCancelsIsMadeAgainThenReported) {
  SilentServer server;
  ASSERT_TRUE(server.listening());
  GtkShell::Window window;
  std::vector<LoadFailure> failures;
  WebKitWebView* view = watched_window(window, failures);
  int starts = 0;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_STARTED) ++*static_cast<int*>(data);
                   }),
                   &starts);
  const std::string url = server.url();

  webkit_web_view_load_uri(view, url.c_str());
  ASSERT_TRUE(spin_until([&] { return starts == 1; }));
  webkit_web_view_stop_loading(view);
  ASSERT_TRUE(spin_until([&] { return starts == 2; })) << "the cancelled load was not made again";
  EXPECT_TRUE(failures.empty());
  EXPECT_STREQ(webkit_web_view_get_uri(view), url.c_str());

  webkit_web_view_stop_loading(view);
  ASSERT_TRUE(spin_until([&] { return !failures.empty(); }));
  EXPECT_EQ(failures[0].error, LoadError::other);
  EXPECT_EQ(failures[0].url, url);
  EXPECT_EQ(failures[0].engine_message, "The engine cancelled the page's load");

  // A load replaced by another is no cancellation to undo.
  webkit_web_view_load_uri(view, url.c_str());
  ASSERT_TRUE(spin_until([&] { return starts == 3; }));
  webkit_web_view_load_alternate_html(view, "<title>Other</title>", "http://other.invalid/", nullptr);
  ASSERT_TRUE(spin_until([&] { return webkit_web_view_get_title(view) != nullptr &&
                                      std::string(webkit_web_view_get_title(view)) == "Other"; }));
  EXPECT_EQ(starts, 4);
  EXPECT_EQ(failures.size(), 1u);
  g_signal_handlers_disconnect_by_data(view, &starts);
  gtk_widget_destroy(window.window.get());
}

}  // namespace
}  // namespace kelvo::shell::gtk
