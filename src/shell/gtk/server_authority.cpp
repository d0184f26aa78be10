// A certificate authority of the user's own, trusted by Kelvo alone for the stored
// server's host. Nothing trusts a leaf on its own: a refused server certificate is
// verified again by a database that holds only that authority (validity, host name
// and the server purpose checked), and only a chain that passes is allowed, for that
// host, before the page is loaded again. A renewed leaf passes the same way.

#include "base/files.h"
#include "shell/gtk/shell_internal.h"
#include "shell/gtk/web_view_features.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

namespace kelvo::shell::gtk {
namespace {

// An authority's certificate is a few kilobytes.
constexpr gsize kMaxFileBytes = 256 * 1024;

// The certificate alone as PEM, when the bytes are one (PEM or DER) of an authority.
Result<std::string> authority_pem(const std::string& bytes) {
  gnutls_x509_crt_t crt = nullptr;
  if (gnutls_x509_crt_init(&crt) < 0) return Error{"the certificate could not be read"};
  std::unique_ptr<gnutls_x509_crt_int, void (*)(gnutls_x509_crt_t)> owned(crt, gnutls_x509_crt_deinit);
  gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                      static_cast<unsigned int>(bytes.size())};
  if (gnutls_x509_crt_import(crt, &data, GNUTLS_X509_FMT_PEM) < 0 &&
      gnutls_x509_crt_import(crt, &data, GNUTLS_X509_FMT_DER) < 0) {
    return Error{"The file holds no certificate (PEM or DER)."};
  }
  // A server's own certificate is no authority: trusting it would trust one leaf.
  unsigned int critical = 0;
  unsigned int ca = 0;
  int path_length = 0;
  if (gnutls_x509_crt_get_basic_constraints(crt, &critical, &ca, &path_length) < 0 || ca == 0) {
    return Error{"This certificate is not a certificate authority's."};
  }
  gnutls_datum_t pem{};
  if (gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &pem) < 0) return Error{"the certificate could not be read"};
  std::string out(reinterpret_cast<const char*>(pem.data), pem.size);
  gnutls_free(pem.data);
  return out;
}

Result<AuthorityCertificate> read_authority(const char* path) {
  gchar* contents = nullptr;
  gsize length = 0;
  GErrorPtr error;
  if (g_file_get_contents(path, &contents, &length, error.out()) == FALSE) {
    return Error{error ? error.message() : std::string("the file could not be read")};
  }
  GCharPtr text = GCharPtr::adopt(contents);
  if (length > kMaxFileBytes) return Error{"The file is too large to be a certificate."};
  Result<std::string> pem = authority_pem(std::string(text.get(), length));
  if (!pem) return Error{pem.error()};
  GTlsCertificate* parsed = g_tls_certificate_new_from_pem(pem.value().c_str(), -1, nullptr);
  if (parsed == nullptr) return Error{"The file holds no certificate (PEM or DER)."};
  GObjectPtr<GTlsCertificate> certificate = GObjectPtr<GTlsCertificate>::adopt(parsed);
  const CertificateFacts facts = certificate_facts(certificate.get(), G_TLS_CERTIFICATE_NO_FLAGS);
  return AuthorityCertificate{std::move(pem).value(), facts.subject, facts.sha256};
}

// Lives while its dialog is open; freed by the dialog's answer.
struct AuthorityRequest {
  AuthorityChosen done;
  GObjectPtr<GtkFileChooserNative> dialog;
  SignalConnection response;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  std::unique_ptr<AuthorityRequest> request(static_cast<AuthorityRequest*>(data));
  guarded([&] {
    if (response != GTK_RESPONSE_ACCEPT) return request->done(std::optional<AuthorityCertificate>());
    GCharPtr path = GCharPtr::adopt(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (!path) return request->done(std::optional<AuthorityCertificate>());
    Result<AuthorityCertificate> read = read_authority(path.get());
    if (!read) return request->done(Error{read.error()});
    request->done(std::optional<AuthorityCertificate>(std::move(read).value()));
  });
}

}  // namespace

void GtkShell::choose_authority_certificate(std::string_view label, AuthorityChosen done) {
  Window* window = find(label);
  auto request = std::make_unique<AuthorityRequest>();
  request->done = std::move(done);
  request->dialog = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      "Choose Certificate Authority", window != nullptr ? GTK_WINDOW(window->window.get()) : nullptr,
      GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(request->dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(request->dialog.get()), TRUE);
  GtkFileFilter* certificates = gtk_file_filter_new();
  gtk_file_filter_set_name(certificates, "Certificates (PEM or DER)");
  for (const char* pattern : {"*.pem", "*.crt", "*.cer", "*.der", "*.PEM", "*.CRT", "*.CER", "*.DER"}) {
    gtk_file_filter_add_pattern(certificates, pattern);
  }
  offer_filter_then_everything(chooser, certificates);
  AuthorityRequest* raw = request.release();
  raw->response = SignalConnection(raw->dialog.get(),
                                   g_signal_connect(raw->dialog.get(), "response", G_CALLBACK(on_response), raw));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(raw->dialog.get()));
}

void GtkShell::set_server_authority(std::string_view host, std::string_view pem) {
  authority_host_.clear();
  authority_database_ = {};
  if (host.empty() || pem.empty()) return;
  // The file database reads its anchors once, when made; the file goes right after.
  gchar* name = nullptr;
  const gint fd = g_file_open_tmp("kelvo-authority-XXXXXX.pem", &name, nullptr);
  if (fd < 0) return;
  GCharPtr path = GCharPtr::adopt(name);
  const bool written = write_all(fd, pem) == 0;
  close(fd);
  GTlsDatabase* database = written ? g_tls_file_database_new(path.get(), nullptr) : nullptr;
  g_unlink(path.get());
  if (database == nullptr) return;
  authority_database_ = GObjectPtr<GTlsDatabase>::adopt(database);
  GCharPtr lower = GCharPtr::adopt(g_ascii_strdown(std::string(host).c_str(), -1));
  authority_host_ = lower.get();
}

bool GtkShell::accept_with_server_authority(WebKitWebView* view, const char* uri, GTlsCertificate* certificate) {
  if (!authority_database_ || uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const gchar* raw_host = g_uri_get_host(parsed);
  const std::string host = raw_host != nullptr ? raw_host : "";
  const gint port = g_uri_get_port(parsed);
  g_uri_unref(parsed);
  if (host.empty() || g_ascii_strcasecmp(host.c_str(), authority_host_.c_str()) != 0) return false;
  GObjectPtr<GSocketConnectable> identity = GObjectPtr<GSocketConnectable>::adopt(
      g_network_address_new(host.c_str(), static_cast<guint16>(port > 0 ? port : 443)));
  GErrorPtr failed;
  const GTlsCertificateFlags flags = g_tls_database_verify_chain(
      authority_database_.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(), nullptr,
      G_TLS_DATABASE_VERIFY_NONE, nullptr, failed.out());
  if (failed || flags != G_TLS_CERTIFICATE_NO_FLAGS) return false;
  // Allowed once already and refused again: the engine's own answer stands.
  for (const auto& allowed : authority_allowed_) {
    if (g_tls_certificate_is_same(allowed.get(), certificate) != FALSE) return false;
  }
  authority_allowed_.push_back(GObjectPtr<GTlsCertificate>::retain(certificate));
  webkit_web_context_allow_tls_certificate_for_host(web_context_.get(), certificate, host.c_str());
  webkit_web_view_load_uri(view, uri);
  return true;
}

}  // namespace kelvo::shell::gtk
