// A top-level load that fails below HTTP is reported to the window's handler in
// neutral terms; one that has had no response for the window's timeout is stopped
// and reported as timed out. Loads the engine cancels itself (a new navigation, a
// response turned into a download) are not failures.

#include "shell/gtk/shell_internal.h"
#include "shell/gtk/web_view_features.h"

#include <string>
#include <utility>

namespace kelvo::shell::gtk {
namespace {

std::string date_text(GDateTime* date) {
  if (date == nullptr) return {};
  GDateTime* utc = g_date_time_to_utc(date);
  GCharPtr text = GCharPtr::adopt(utc != nullptr ? g_date_time_format(utc, "%Y-%m-%dT%H:%M:%SZ") : nullptr);
  if (utc != nullptr) g_date_time_unref(utc);
  g_date_time_unref(date);
  return text ? std::string(text.get()) : std::string();
}

std::string fingerprint(GTlsCertificate* certificate) {
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (der == nullptr) return {};
  GCharPtr hex = GCharPtr::adopt(g_compute_checksum_for_data(G_CHECKSUM_SHA256, der->data, der->len));
  g_byte_array_unref(der);
  if (!hex) return {};
  std::string out;
  const std::string digits(hex.get());
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    if (!out.empty()) out += ':';
    out += g_ascii_toupper(digits[i]);
    if (i + 1 < digits.size()) out += g_ascii_toupper(digits[i + 1]);
  }
  return out;
}

std::string owned_text(gchar* text) {
  GCharPtr owned = GCharPtr::adopt(text);
  return owned ? std::string(owned.get()) : std::string();
}

bool network_available() {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  return monitor == nullptr || g_network_monitor_get_network_available(monitor) != FALSE;
}

void stop_timer(GtkShell::Window& window) {
  if (window.load_timer != 0) g_source_remove(window.load_timer);
  window.load_timer = 0;
}

bool report(GtkShell::Window& window, LoadFailure failure) {
  failure.network_available = network_available();
  return window.load_failed && window.load_failed(failure);
}

void stop_loading(GtkShell::Window& window) {
  window.stopped_here = true;
  webkit_web_view_stop_loading(window.view.get());
}

gboolean on_load_timeout(gpointer data) noexcept {
  auto* window = static_cast<GtkShell::Window*>(data);
  window->load_timer = 0;
  guarded([&] {
    WebKitWebView* view = window->view.get();
    const gchar* uri = webkit_web_view_get_uri(view);
    const std::string url = uri != nullptr ? uri : "";
    const bool handled = report(*window, LoadFailure{LoadError::timed_out, url,
                                                     "The server accepted the connection but sent nothing", true,
                                                     std::nullopt});
    // Left to the engine: stop waiting. The cancellation is no failure of its own.
    if (!handled) stop_loading(*window);
  });
  return G_SOURCE_REMOVE;
}

// A load the engine left unfinished in a way no page reports: made again once; a
// second time in a row (`again` still set), reported as `detail`.
void load_again_once(GtkShell::Window& window, bool& again, const std::string& url, const char* detail) {
  if (!std::exchange(again, true)) return webkit_web_view_load_uri(window.view.get(), url.c_str());
  again = false;
  stop_loading(window);
  if (!report(window, LoadFailure{LoadError::other, url, detail, true, std::nullopt})) {
    webkit_web_view_load_uri(window.view.get(), "about:blank");
  }
}

// The engine can commit an empty document for a secure load that it restarted in
// another process after cancelling it (seen on "Try again" from a packaged page),
// with no certificate behind it: a blank window that no check ever passed. It is
// loaded again, which checks the certificate as usual; twice in a row, it fails.
bool committed_unchecked(GtkShell::Window& window) {
  WebKitWebView* view = window.view.get();
  const gchar* uri = webkit_web_view_get_uri(view);
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors{};
  // Errors the engine let through were allowed on the user's own authority.
  if (uri == nullptr || g_ascii_strncasecmp(uri, "https:", 6) != 0 ||
      (webkit_web_view_get_tls_info(view, &certificate, &errors) && certificate != nullptr)) {
    window.reloaded_uncertified = false;
    return false;
  }
  load_again_once(window, window.reloaded_uncertified, uri, "The page arrived without a checked certificate");
  return true;
}

// The engine can also cancel a first load it restarted itself (seen when the server
// asked for a client certificate during the restart) and then load nothing: a window
// with no page in it for good. Once nothing else loads, the load is made again; a
// second time in a row, it fails.
gboolean on_cancelled_check(gpointer data) noexcept {
  auto* window = static_cast<GtkShell::Window*>(data);
  window->cancelled_check = 0;
  guarded([&] {
    WebKitWebView* view = window->view.get();
    const std::string url = std::exchange(window->cancelled_uri, {});
    const gchar* shown = webkit_web_view_get_uri(view);
    if (url.empty() || webkit_web_view_is_loading(view) != FALSE || (shown != nullptr && *shown != '\0')) return;
    load_again_once(*window, window->reloaded_cancelled, url, "The engine cancelled the page's load");
  });
  return G_SOURCE_REMOVE;
}

bool is_cancellation(const GError* error) {
  return (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) ||
         (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto* window = static_cast<GtkShell::Window*>(data);
  guarded([&] {
    stop_timer(*window);
    if (event == WEBKIT_LOAD_STARTED) window->stopped_here = false;
    if (event == WEBKIT_LOAD_COMMITTED) window->reloaded_cancelled = false;
    // After the events of this turn, so that a navigation replacing the load is seen.
    if (event == WEBKIT_LOAD_FINISHED && !window->cancelled_uri.empty() && window->cancelled_check == 0) {
      window->cancelled_check = g_idle_add(on_cancelled_check, window);
    }
    if (event == WEBKIT_LOAD_COMMITTED && committed_unchecked(*window)) return;
    if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) && window->load_timeout_ms > 0) {
      window->load_timer = g_timeout_add(static_cast<guint>(window->load_timeout_ms), on_load_timeout, window);
    }
  });
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) noexcept {
  auto* window = static_cast<GtkShell::Window*>(data);
  // Handled: the engine must not load its own error text over the handler's page.
  return guarded<gboolean>(FALSE, [&]() -> gboolean {
    stop_timer(*window);
    // Already reported with the certificate's facts, and left to the engine there.
    if (std::exchange(window->tls_reported, false)) return FALSE;
    if (error == nullptr) return FALSE;
    const std::optional<LoadError> kind = load_error_from(error->domain, error->code);
    if (!kind) {
      if (is_cancellation(error) && !std::exchange(window->stopped_here, false) && failing_uri != nullptr) {
        window->cancelled_uri = failing_uri;
      }
      return FALSE;
    }
    const bool handled = report(*window, LoadFailure{*kind, failing_uri != nullptr ? failing_uri : "",
                                                     error->message != nullptr ? error->message : "", true,
                                                     std::nullopt});
    return handled ? TRUE : FALSE;
  });
}

gboolean on_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate* certificate, GTlsCertificateFlags errors,
                       gpointer data) noexcept {
  auto* window = static_cast<GtkShell::Window*>(data);
  return guarded<gboolean>(FALSE, [&]() -> gboolean {
    stop_timer(*window);
    // Verified against the user's own authority for this host: loaded again.
    if (certificate != nullptr && window->accept_certificate &&
        window->accept_certificate(window->view.get(), failing_uri, certificate)) {
      return TRUE;
    }
    LoadFailure failure{LoadError::certificate, failing_uri != nullptr ? failing_uri : "",
                        "The server's certificate was not trusted", true, std::nullopt};
    if (certificate != nullptr) failure.certificate = certificate_facts(certificate, errors);
    // No exception is ever made for the certificate. Unhandled, the engine goes on
    // to its plain load failure, which is not reported twice.
    if (report(*window, std::move(failure))) return TRUE;
    window->tls_reported = true;
    return FALSE;
  });
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* window = static_cast<GtkShell::Window*>(data);
  guarded([&] {
    if (window->shown) window->shown();
  });
  return FALSE;
}

}  // namespace

void pause_load_timeout(GtkShell::Window& window) { stop_timer(window); }

void resume_load_timeout(GtkShell::Window& window) {
  stop_timer(window);
  if (window.load_timeout_ms > 0 && window.view && webkit_web_view_is_loading(window.view.get()) != FALSE) {
    window.load_timer = g_timeout_add(static_cast<guint>(window.load_timeout_ms), on_load_timeout, &window);
  }
}

bool report_gateway_answer(GtkShell::Window& window, WebKitResponsePolicyDecision* decision) {
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision) == FALSE) return false;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  if (response == nullptr) return false;
  const guint status = webkit_uri_response_get_status_code(response);
  if (status != 502 && status != 503 && status != 504) return false;
  stop_timer(window);
  const gchar* uri = webkit_uri_response_get_uri(response);
  LoadFailure failure{LoadError::server_not_answering, uri != nullptr ? uri : "", "", true, std::nullopt};
  failure.http_status = static_cast<int>(status);
  const char* phrase = soup_status_get_phrase(status);
  failure.http_reason = phrase != nullptr ? phrase : "";
  failure.engine_message = std::to_string(status) + " " + failure.http_reason;
  return report(window, std::move(failure));
}

std::optional<LoadError> load_error_from(GQuark domain, int code) {
  if (domain == G_IO_ERROR) {
    switch (code) {
      case G_IO_ERROR_CANCELLED:
        return std::nullopt;
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadError::connection_refused;
      case G_IO_ERROR_HOST_NOT_FOUND:
        return LoadError::host_not_found;
      case G_IO_ERROR_TIMED_OUT:
        return LoadError::timed_out;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return LoadError::network_unreachable;
      case G_IO_ERROR_CONNECTION_CLOSED:  // also G_IO_ERROR_BROKEN_PIPE
      case G_IO_ERROR_PARTIAL_INPUT:
      case G_IO_ERROR_NOT_CONNECTED:
        return LoadError::connection_lost;
      default:
        return LoadError::other;
    }
  }
  if (domain == G_RESOLVER_ERROR) {
    // A lookup that could not reach any name server says nothing about the name.
    return code == G_RESOLVER_ERROR_TEMPORARY_FAILURE ? LoadError::network_unreachable : LoadError::host_not_found;
  }
  if (domain == G_TLS_ERROR) {
    return code == G_TLS_ERROR_BAD_CERTIFICATE ? LoadError::certificate : LoadError::other;
  }
  // The engine's own: a cancelled load is replaced by another, and a policy or
  // download "error" is the engine acting on a decision of ours.
  if (domain == WEBKIT_NETWORK_ERROR) {
    return code == WEBKIT_NETWORK_ERROR_CANCELLED ? std::nullopt : std::optional(LoadError::other);
  }
  if (domain == WEBKIT_POLICY_ERROR || domain == WEBKIT_DOWNLOAD_ERROR || domain == WEBKIT_PLUGIN_ERROR) {
    return std::nullopt;
  }
  return LoadError::other;
}

std::vector<CertificateProblem> certificate_problems(GTlsCertificateFlags flags) {
  static constexpr struct {
    GTlsCertificateFlags flag;
    CertificateProblem problem;
  } kFlags[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, CertificateProblem::unknown_issuer},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, CertificateProblem::wrong_host},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, CertificateProblem::not_yet_valid},
      {G_TLS_CERTIFICATE_EXPIRED, CertificateProblem::expired},
      {G_TLS_CERTIFICATE_REVOKED, CertificateProblem::revoked},
      {G_TLS_CERTIFICATE_INSECURE, CertificateProblem::insecure},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, CertificateProblem::other},
  };
  std::vector<CertificateProblem> out;
  for (const auto& entry : kFlags) {
    if ((flags & entry.flag) != 0) out.push_back(entry.problem);
  }
  // A failed check that names no flag still failed.
  if (out.empty()) out.push_back(CertificateProblem::other);
  return out;
}

CertificateFacts certificate_facts(GTlsCertificate* certificate, GTlsCertificateFlags flags) {
  CertificateFacts facts;
  facts.problems = certificate_problems(flags);
  facts.subject = owned_text(g_tls_certificate_get_subject_name(certificate));
  facts.issuer = owned_text(g_tls_certificate_get_issuer_name(certificate));
  facts.valid_from = date_text(g_tls_certificate_get_not_valid_before(certificate));
  facts.valid_until = date_text(g_tls_certificate_get_not_valid_after(certificate));
  facts.sha256 = fingerprint(certificate);
  return facts;
}

void install_load_failure(GtkShell::Window& window) {
  WebKitWebView* view = window.view.get();
  window.load_changed =
      SignalConnection(view, g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window));
  window.load_failed_signal =
      SignalConnection(view, g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &window));
  window.tls_failed =
      SignalConnection(view, g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), &window));
  GtkWidget* toplevel = window.window.get();
  window.map_event =
      SignalConnection(toplevel, g_signal_connect(toplevel, "map-event", G_CALLBACK(on_map_event), &window));
}

}  // namespace kelvo::shell::gtk
