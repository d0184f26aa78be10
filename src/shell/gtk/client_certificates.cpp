// Certificates of the user's own for a server behind mutual TLS. Only the stored
// server's host is ever offered one; any other host's request is cancelled. The
// remembered certificate is shown while it works; otherwise the user is asked in the
// window's prompt (the tokens' certificates, or a file through the open dialog), and
// a token's PIN or a file's passphrase is asked there too, handed to the engine or
// to GLib, and kept nowhere. Cancelling puts the failure page in place of the page.

#include "shell/client_certificate.h"
#include "shell/gtk/client_certificate/tokens.h"
#include "shell/gtk/security_key/prompt_panel.h"
#include "shell/gtk/shell_internal.h"
#include "shell/gtk/web_view_features.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::shell::gtk {

using client_certificate::PinState;
using client_certificate::TokenCertificate;
using security_key::PromptPanel;

namespace {

constexpr char kChooseFile[] = "Choose a certificate file…";
constexpr char kDialogTitle[] = "Choose a Certificate";

// Overwritten before it is freed: a PIN or passphrase leaves no copy of ours behind.
void wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = '\0';
  secret.clear();
}

bool has_private_key(GTlsCertificate* certificate) {
  GByteArray* key = nullptr;
  gchar* key_uri = nullptr;
  g_object_get(certificate, "private-key", &key, "private-key-pkcs11-uri", &key_uri, nullptr);
  const bool found = key != nullptr || (key_uri != nullptr && *key_uri != '\0');
  if (key != nullptr) {
    // The key's bytes are not ours to keep: wiped before the array goes.
    if (key->len > 0) memset(key->data, 0, key->len);
    g_byte_array_unref(key);
  }
  g_free(key_uri);
  return found;
}

std::optional<client_certificate::CertificateText> describe(GTlsCertificate* certificate) {
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (der == nullptr) return std::nullopt;
  std::optional<client_certificate::CertificateText> text = client_certificate::describe_certificate(der->data, der->len);
  g_byte_array_unref(der);
  return text;
}

bool expired(GTlsCertificate* certificate) {
  const auto text = describe(certificate);
  return !text || text->not_after < static_cast<long long>(std::time(nullptr));
}

// A token's certificate as the engine's network process makes it again: its bytes
// and its key's URI. The key is only ever used there; this process never loads the
// token's module through GnuTLS, so each look at the token's PIN state is fresh.
GObjectPtr<GTlsCertificate> token_certificate(const std::vector<unsigned char>& der, const std::string& key_uri) {
  if (der.empty()) return {};
  GByteArray* bytes = g_byte_array_new();
  g_byte_array_append(bytes, der.data(), static_cast<guint>(der.size()));
  GError* error = nullptr;
  gpointer made = g_initable_new(g_tls_backend_get_certificate_type(g_tls_backend_get_default()), nullptr, &error,
                                 "certificate", bytes, "private-key-pkcs11-uri", key_uri.c_str(), nullptr);
  g_byte_array_unref(bytes);
  if (error != nullptr) g_error_free(error);
  return GObjectPtr<GTlsCertificate>::adopt(made != nullptr ? G_TLS_CERTIFICATE(made) : nullptr);
}

bool is_pkcs12(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  return g_ascii_strcasecmp(extension.c_str(), ".p12") == 0 || g_ascii_strcasecmp(extension.c_str(), ".pfx") == 0;
}

std::string choice_label(const TokenCertificate& entry) {
  return entry.subject + " — issued by " + entry.issuer + ", expires " + entry.expires + " (on " + entry.token + ")";
}

std::string pin_message(PinState state, bool wrong) {
  std::string text = wrong ? "Wrong PIN. " : "";
  switch (state) {
    case PinState::final_try:
      return text + "1 attempt left before the token locks.";
    case PinState::count_low:
      return text + "Few attempts left before the token locks.";
    default:
      return wrong ? text + "Try again." : "The token asks for its PIN to show the certificate.";
  }
}

}  // namespace

// The state of the one server's certificate; main thread only.
struct GtkShell::ClientCertificates : std::enable_shared_from_this<GtkShell::ClientCertificates> {
  GtkShell* shell = nullptr;
  std::string host;
  std::optional<ClientCertificateChoice> remembered;
  ClientCertificateNews news;
  // The certificate shown in this run once it was chosen or worked, and what it is.
  GObjectPtr<GTlsCertificate> current;
  std::optional<ClientCertificateChoice> current_choice;
  // Certificate requests waiting for the user; a PIN request waiting for the PIN.
  std::vector<GObjectPtr<WebKitAuthenticationRequest>> waiting;
  GObjectPtr<WebKitAuthenticationRequest> pin_request;
  int pins_given = 0;  // PINs handed over since the last page came
  std::vector<TokenCertificate> offered;
  std::string passphrase_file;  // the file whose passphrase is asked
  bool remembered_file = false;  // it is the remembered one, not one just picked
  GObjectPtr<GtkFileChooserNative> dialog;
  SignalConnection dialog_response;

  Window* window() const { return shell->find(kMainWindowLabel); }

  PromptPanel* panel() {
    Window* main = window();
    if (main == nullptr || main->overlay == nullptr) return nullptr;
    if (!main->client_certificate_panel) {
      main->client_certificate_panel =
          std::make_unique<PromptPanel>(GTK_OVERLAY(main->overlay), shell->config_.automation, "client certificate");
      main->client_certificate_panel->set_handlers({
          [this] { decline(); },
          [this](std::string secret) { typed(std::move(secret)); },
          [this](std::size_t index) { picked(index); },
      });
    }
    return main->client_certificate_panel.get();
  }

  bool asking() const { return !waiting.empty() || pin_request; }

  // The engine gave up on a request (the page went elsewhere): it is answered no
  // more, and the prompt goes when nothing waits.
  void watch(WebKitAuthenticationRequest* request) {
    g_signal_connect(request, "cancelled", G_CALLBACK(on_engine_cancelled), this);
  }
  static void on_engine_cancelled(WebKitAuthenticationRequest* request, gpointer data) noexcept {
    auto* self = static_cast<ClientCertificates*>(data);
    guarded([&] {
      g_signal_handlers_disconnect_by_data(request, self);
      std::erase_if(self->waiting, [request](const auto& held) { return held.get() == request; });
      if (self->pin_request.get() == request) self->pin_request = {};
      if (!self->asking()) {
        self->passphrase_file.clear();
        if (PromptPanel* p = self->panel()) p->hide();
      }
    });
  }

  // Under automation the benchmark reads what a certificate costs Kelvo itself.
  void timed(const char* which, gint64 started) const {
    if (!shell->config_.automation) return;
    // Kelvo's own time on the main thread, or the worker's.
    std::fprintf(stderr, "Kelvo: client certificate cost: %s %lld us\n", which,
                 static_cast<long long>(g_get_monotonic_time() - started));
    std::fflush(stderr);
  }

  void pause_timer() {
    if (Window* main = window()) pause_load_timeout(*main);
  }
  void resume() {
    if (PromptPanel* p = panel()) p->hide();
    if (Window* main = window()) resume_load_timeout(*main);
  }

  // Hands the certificate to every request waiting for one.
  void answer(GTlsCertificate* certificate) {
    std::vector<GObjectPtr<WebKitAuthenticationRequest>> requests = std::move(waiting);
    waiting.clear();
    for (auto& request : requests) {
      g_signal_handlers_disconnect_by_data(request.get(), this);
      WebKitCredential* credential = webkit_credential_new_for_certificate(certificate, WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
      webkit_authentication_request_authenticate(request.get(), credential);
      webkit_credential_free(credential);
    }
    if (!pin_request) resume();
  }

  // Chosen now, or remembered and still working: shown for the rest of the run.
  void use(GTlsCertificate* certificate, ClientCertificateChoice choice, bool tell) {
    current = GObjectPtr<GTlsCertificate>::retain(certificate);
    current_choice = choice;
    if (tell) {
      remembered = choice;
      if (news) news(std::move(choice));
    }
    answer(certificate);
  }

  // The remembered certificate stopped working: forgotten, and the user asked.
  void forget() {
    remembered.reset();
    preloaded.reset();
    preloading = false;
    ++generation;
    current = {};
    current_choice.reset();
    if (news) news(std::nullopt);
  }

  void ask(const std::string& message = {}) {
    PromptPanel* p = panel();
    if (p == nullptr) return decline();
    pause_timer();
    offered = client_certificate::token_certificates();
    std::vector<std::string> labels;
    for (const TokenCertificate& entry : offered) labels.push_back(choice_label(entry));
    labels.emplace_back(kChooseFile);
    p->choices("Choose a certificate for " + host,
               message.empty() ? host + " asks for a certificate before it lets this device in." : message, labels);
  }

  void picked(std::size_t index) {
    if (waiting.empty()) return;
    if (index < offered.size()) {
      const TokenCertificate entry = offered[index];
      GObjectPtr<GTlsCertificate> certificate = token_certificate(entry.der, entry.key_uri);
      if (!certificate) return ask("That certificate could not be read from its token.");
      return use(certificate.get(), {true, entry.uri, entry.key_uri, entry.subject}, true);
    }
    choose_file();
  }

  void choose_file() {
    Window* main = window();
    dialog = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        kDialogTitle, main != nullptr ? GTK_WINDOW(main->window.get()) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
        "_Cancel"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Certificates with their keys (PKCS#12 or PEM)");
    for (const char* pattern : {"*.p12", "*.pfx", "*.pem", "*.P12", "*.PFX", "*.PEM"}) {
      gtk_file_filter_add_pattern(filter, pattern);
    }
    offer_filter_then_everything(chooser, filter);
    dialog_response = SignalConnection(dialog.get(), g_signal_connect(dialog.get(), "response",
                                                                      G_CALLBACK(on_dialog_response), this));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.get()));
  }

  static void on_dialog_response(GtkNativeDialog* native, gint response, gpointer data) noexcept {
    auto* self = static_cast<ClientCertificates*>(data);
    guarded([&] {
      GCharPtr path = GCharPtr::adopt(response == GTK_RESPONSE_ACCEPT
                                          ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))
                                          : nullptr);
      self->dialog_response = {};
      self->dialog = {};
      if (self->waiting.empty()) return;
      // Cancelled: back to the list.
      if (!path) return self->ask();
      self->remembered_file = false;
      self->open_file(path.get(), nullptr);
    });
  }

  // A PKCS#12 file (with its passphrase when it has one), or a PEM certificate with
  // its key in the same file or in one beside it named like it with ".key".
  void open_file(const std::string& path, const std::string* passphrase) {
    GErrorPtr error;
    GTlsCertificate* made = passphrase != nullptr
                                ? g_tls_certificate_new_from_file_with_password(path.c_str(), passphrase->c_str(),
                                                                                error.out())
                                : g_tls_certificate_new_from_file(path.c_str(), error.out());
    const std::string name = std::filesystem::path(path).filename().string();
    std::string key;
    const bool bad_passphrase =
        error && error.get()->domain == G_TLS_ERROR && error.get()->code == G_TLS_ERROR_BAD_CERTIFICATE_PASSWORD;
    // A PKCS#12 file that would not open without a passphrase is asked one.
    if (made == nullptr && (bad_passphrase || (passphrase == nullptr && is_pkcs12(path)))) {
      return ask_passphrase(path, passphrase != nullptr);
    }
    if (made == nullptr && passphrase == nullptr) {
      const std::string beside = std::filesystem::path(path).replace_extension(".key").string();
      GErrorPtr second;
      if (beside != path && g_file_test(beside.c_str(), G_FILE_TEST_IS_REGULAR) != FALSE) {
        made = g_tls_certificate_new_from_files(path.c_str(), beside.c_str(), second.out());
        if (made != nullptr) key = beside;
      }
    }
    if (made == nullptr) return file_failed("Kelvo could not read a certificate with its key from " + name + ".");
    GObjectPtr<GTlsCertificate> certificate = GObjectPtr<GTlsCertificate>::adopt(made);
    if (!has_private_key(certificate.get())) {
      return file_failed(name + " holds a certificate without its private key.");
    }
    const auto text = describe(certificate.get());
    if (!text || expired(certificate.get())) return file_failed("The certificate in " + name + " has expired.");
    use(certificate.get(), {false, path, key, text->subject}, !remembered_file);
  }

  // A remembered file that no longer works is forgotten; one just picked is picked again.
  void file_failed(const std::string& message) {
    if (remembered_file) {
      remembered_file = false;
      forget();
    }
    ask(message);
  }

  void ask_passphrase(const std::string& path, bool wrong) {
    PromptPanel* p = panel();
    if (p == nullptr) return decline();
    pause_timer();
    passphrase_file = path;
    p->passphrase("Enter the passphrase of " + std::filesystem::path(path).filename().string(),
                  wrong ? "Wrong passphrase. Try again." : "The certificate file is protected by a passphrase.");
  }

  void typed(std::string secret) {
    if (pin_request) {
      GObjectPtr<WebKitAuthenticationRequest> request = std::move(pin_request);
      pin_request = {};
      g_signal_handlers_disconnect_by_data(request.get(), this);
      ++pins_given;
      WebKitCredential* credential =
          webkit_credential_new_for_certificate_pin(secret.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
      wipe(secret);
      webkit_authentication_request_authenticate(request.get(), credential);
      webkit_credential_free(credential);
      if (waiting.empty()) resume();
      return;
    }
    if (!passphrase_file.empty() && !waiting.empty()) {
      const std::string path = std::exchange(passphrase_file, std::string());
      open_file(path, &secret);
    }
    wipe(secret);
  }

  void ask_pin(WebKitAuthenticationRequest* request) {
    PromptPanel* p = panel();
    if (p == nullptr) {
      webkit_authentication_request_cancel(request);
      return;
    }
    if (pin_request) {
      g_signal_handlers_disconnect_by_data(pin_request.get(), this);
      webkit_authentication_request_cancel(pin_request.get());
    }
    pin_request = GObjectPtr<WebKitAuthenticationRequest>::retain(request);
    watch(request);
    pause_timer();
    const std::string uri = current_choice && current_choice->token ? current_choice->location : std::string();
    const PinState state = uri.empty() ? PinState::unknown : client_certificate::token_pin_state(uri);
    const std::string token = uri.empty() ? std::string() : client_certificate::token_label(uri);
    const std::string title = token.empty() ? "Enter your token's PIN" : "Enter the PIN of " + token;
    if (state == PinState::locked) {
      p->failure("Your token is locked",
                 "Its PIN was entered wrongly too many times. Unlock it with the tools its issuer gave you.");
      return;
    }
    p->pin(title, pin_message(state, pins_given > 0));
  }

  // Cancel, in the prompt or on its way: nothing is shown, and the page says why.
  void decline() {
    passphrase_file.clear();
    std::vector<GObjectPtr<WebKitAuthenticationRequest>> requests = std::move(waiting);
    waiting.clear();
    GObjectPtr<WebKitAuthenticationRequest> pin = std::move(pin_request);
    pin_request = {};
    if (PromptPanel* p = panel()) p->hide();
    Window* main = window();
    const gchar* uri = main != nullptr ? webkit_web_view_get_uri(main->view.get()) : nullptr;
    const bool loading = main != nullptr && webkit_web_view_is_loading(main->view.get()) != FALSE;
    for (auto& request : requests) {
      g_signal_handlers_disconnect_by_data(request.get(), this);
      webkit_authentication_request_cancel(request.get());
    }
    if (pin) {
      g_signal_handlers_disconnect_by_data(pin.get(), this);
      webkit_authentication_request_cancel(pin.get());
    }
    if (main != nullptr && loading && main->load_failed) {
      pause_load_timeout(*main);
      (void)main->load_failed(LoadFailure{LoadError::client_certificate, uri != nullptr ? uri : "",
                                          "The server asked for a certificate and none was chosen", true,
                                          std::nullopt});
    }
  }

  // The remembered certificate, when it still works. Any thread: a token's is read
  // through its module, which takes milliseconds.
  static GObjectPtr<GTlsCertificate> load(const ClientCertificateChoice& choice) {
    GErrorPtr error;
    GTlsCertificate* made = nullptr;
    if (choice.token) {
      GObjectPtr<GTlsCertificate> certificate =
          token_certificate(client_certificate::token_certificate_der(choice.location), choice.key);
      if (certificate && expired(certificate.get())) certificate = {};
      return certificate;
    }
    if (!choice.key.empty()) {
      made = g_tls_certificate_new_from_files(choice.location.c_str(), choice.key.c_str(), error.out());
    }
    GObjectPtr<GTlsCertificate> certificate = GObjectPtr<GTlsCertificate>::adopt(made);
    if (certificate && expired(certificate.get())) certificate = {};
    return certificate;
  }

  // Read on a worker as soon as it is known, so that the server's request finds it
  // ready; a PKCS#12 file waits, as it may need its passphrase.
  struct Preload {
    std::weak_ptr<ClientCertificates> owner;
    ClientCertificateChoice choice;
    unsigned generation = 0;
    GObjectPtr<GTlsCertificate> certificate;
    gint64 took = 0;
  };
  unsigned generation = 0;
  bool preloading = false;
  std::optional<GObjectPtr<GTlsCertificate>> preloaded;  // read: the certificate, or empty when it failed

  void preload(const std::shared_ptr<ClientCertificates>& self) {
    ++generation;
    preloading = false;
    preloaded.reset();
    if (!remembered || (!remembered->token && remembered->key.empty())) return;
    preloading = true;
    auto* job = new Preload{self, *remembered, generation, {}, 0};
    GTask* task = g_task_new(nullptr, nullptr, on_preloaded, job);
    g_task_set_task_data(task, job, nullptr);
    g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
      auto* work = static_cast<Preload*>(data);
      const gint64 started = g_get_monotonic_time();
      work->certificate = load(work->choice);
      work->took = g_get_monotonic_time() - started;
    });
    g_object_unref(task);
  }

  static void on_preloaded(GObject*, GAsyncResult*, gpointer data) noexcept {
    std::unique_ptr<Preload> job(static_cast<Preload*>(data));
    guarded([&] {
      std::shared_ptr<ClientCertificates> self = job->owner.lock();
      if (!self || job->generation != self->generation) return;
      self->preloading = false;
      self->preloaded = std::move(job->certificate);
      self->timed("read on a worker", g_get_monotonic_time() - job->took);
      // A request came while it was read.
      if (!self->waiting.empty() && !self->current) self->from_remembered();
    });
  }

  // The first request's answer from the remembered certificate, or the prompt.
  void from_remembered() {
    if (remembered && !remembered->token && remembered->key.empty()) {
      // A PKCS#12 or single PEM file: opened as picked, its passphrase asked if it has one.
      if (g_file_test(remembered->location.c_str(), G_FILE_TEST_IS_REGULAR) != FALSE) {
        remembered_file = true;
        return open_file(remembered->location, nullptr);
      }
      forget();
    } else if (remembered) {
      if (preloading) return;  // answered once read
      const gint64 started = g_get_monotonic_time();
      GObjectPtr<GTlsCertificate> certificate = preloaded ? std::move(*preloaded) : load(*remembered);
      preloaded.reset();
      timed("remembered", started);
      if (certificate) return use(certificate.get(), *remembered, false);
      forget();
    }
    ask();
  }

  void requested(WebKitAuthenticationRequest* request) {
    const bool retry = webkit_authentication_request_is_retry(request) != FALSE;
    // Refused by the server: neither the one shown nor the remembered one is offered again.
    if (retry && current) forget();
    if (current && !retry) {
      const gint64 started = g_get_monotonic_time();
      WebKitCredential* credential = webkit_credential_new_for_certificate(current.get(), WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
      webkit_authentication_request_authenticate(request, credential);
      webkit_credential_free(credential);
      timed("current", started);
      return;
    }
    const bool first = waiting.empty();
    waiting.push_back(GObjectPtr<WebKitAuthenticationRequest>::retain(request));
    watch(request);
    if (!first) return;  // the prompt is up already
    from_remembered();
  }
};

namespace {

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) noexcept {
  auto* window = static_cast<GtkShell::Window*>(data);
  return guarded<gboolean>(FALSE, [&]() -> gboolean {
    const WebKitAuthenticationScheme scheme = webkit_authentication_request_get_scheme(request);
    if (scheme != WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED &&
        scheme != WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED) {
      return FALSE;
    }
    return window->shell->client_certificate_requested(request) ? TRUE : FALSE;
  });
}

void on_load_committed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto* window = static_cast<GtkShell::Window*>(data);
  guarded([&] {
    if (event == WEBKIT_LOAD_COMMITTED) window->shell->client_certificate_page_came();
  });
}

}  // namespace

void allow_test_certificate(WebKitWebContext* context) {
  const char* value = std::getenv("KELVO_TEST_ALLOWED_CERTIFICATE");
  if (value == nullptr) return;
  const std::string setting = value;
  const std::size_t equals = setting.find('=');
  if (equals == std::string::npos) return;
  GObjectPtr<GTlsCertificate> certificate =
      GObjectPtr<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(setting.substr(equals + 1).c_str(), nullptr));
  if (certificate) webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), setting.substr(0, equals).c_str());
}

void install_client_certificates(GtkShell::Window& window) {
  WebKitWebView* view = window.view.get();
  window.authenticate = SignalConnection(view, g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), &window));
  window.certificate_load_changed =
      SignalConnection(view, g_signal_connect(view, "load-changed", G_CALLBACK(on_load_committed), &window));
}

void GtkShell::set_client_certificate(std::string_view host, std::optional<ClientCertificateChoice> remembered,
                                      ClientCertificateNews news) {
  if (!client_certificates_) {
    client_certificates_ = std::make_shared<ClientCertificates>();
    client_certificates_->shell = this;
  }
  ClientCertificates& state = *client_certificates_;
  // Whatever waits was asked for the server as it was: declined.
  if (state.asking()) state.decline();
  GCharPtr lower = GCharPtr::adopt(g_ascii_strdown(std::string(host).c_str(), -1));
  state.host = lower.get();
  state.remembered = std::move(remembered);
  state.news = std::move(news);
  state.current = {};
  state.current_choice.reset();
  state.pins_given = 0;
  state.preload(client_certificates_);
}

bool GtkShell::client_certificate_requested(WebKitAuthenticationRequest* request) {
  const gchar* raw_host = webkit_authentication_request_get_host(request);
  const std::string host = raw_host != nullptr ? raw_host : "";
  if (!client_certificates_ || !offers_certificate_to(host, client_certificates_->host)) {
    if (config_.automation) {
      std::fprintf(stderr, "Kelvo: client certificate refused to %s\n", host.c_str());
      std::fflush(stderr);
    }
    webkit_authentication_request_cancel(request);
    return true;
  }
  ClientCertificates& state = *client_certificates_;
  if (webkit_authentication_request_get_scheme(request) == WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED) {
    state.ask_pin(request);
  } else {
    state.requested(request);
  }
  return true;
}

void GtkShell::client_certificate_page_came() {
  if (client_certificates_) client_certificates_->pins_given = 0;
}

}  // namespace kelvo::shell::gtk
