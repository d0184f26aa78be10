#pragma once
// The Linux shell: a GtkApplication with one web-view window per label, the packaged
// asset scheme, the page bridge, the navigation hook, the tray icon and the global
// shortcut, over GTK 3 and WebKitGTK. Each feature lives in its own file.

#include "shell/gtk/glib_ptr.h"
#include "shell/shell.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kelvo::shell::gtk {

class Tray;
class TrayHostWatch;
class GlobalHotkey;

class WebSandboxProbe;
class ClipboardGuard;
class ScreenReaderWatch;
namespace security_key {
class PromptPanel;
}

class GtkShell final : public Shell {
 public:
  static Result<std::unique_ptr<GtkShell>> build(ShellConfig config);

  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // The application and its event loop (application.cpp).
  int run(Hooks hooks) override;
  void quit(int exit_code) override;
  void run_on_main_thread(std::function<void()> job) override;

  // Windows (main_window.cpp, capture_protection.cpp).
  Status set_default_icon(const Icon& icon) override;
  Status create_window(WindowOptions options) override;
  [[nodiscard]] bool has_window(std::string_view label) const override;
  void show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  [[nodiscard]] bool is_visible(std::string_view label) const override;
  [[nodiscard]] bool is_focused(std::string_view label) const override;
  [[nodiscard]] std::optional<WindowGeometry> window_geometry(std::string_view label) const override;
  Result<CaptureProtection> set_capture_protection(std::string_view label, bool enabled) override;

  // The web view (main_window.cpp, page_events.cpp, bridge_host.cpp).
  Status navigate(std::string_view label, std::string_view url) override;
  Status emit_page_event(std::string_view event) override;
  void set_bridge_handler(BridgeHandler handler) override { bridge_handler_ = std::move(handler); }

  // The system (url_opener.cpp, tray_icon.cpp, quick_search.cpp).
  void open_url(std::string_view url, OpenedCallback done) override;
  Status create_tray(TrayOptions options) override;
  [[nodiscard]] bool has_tray_host() const override;
  Status register_quick_search_shortcut(ShortcutHandler handler) override;

  // Security keys (security_keys.cpp; the origin in security_key_unavailable.cpp).
  void run_security_key_ceremony(SecurityKeyRequest request, SecurityKeyCallback done) override;
  void cancel_security_key_ceremony() override;
  void set_security_key_origin(std::string_view origin) override;

  // The clipboard (clipboard_guard.cpp).
  void clear_copied_text() override;
  // The user's own certificate authority for the server (server_authority.cpp).
  void choose_authority_certificate(std::string_view label, AuthorityChosen done) override;
  void set_server_authority(std::string_view host, std::string_view pem) override;
  // A certificate the engine refused for `uri`: accepted for its host and loaded
  // again when its chain verifies to that host's authority; false leaves it refused.
  bool accept_with_server_authority(WebKitWebView* view, const char* uri, GTlsCertificate* certificate);
  // Certificates of the user's own (client_certificates.cpp).
  void set_client_certificate(std::string_view host, std::optional<ClientCertificateChoice> remembered,
                              ClientCertificateNews news) override;
  // The main view's request for a certificate or a token's PIN; always handled.
  bool client_certificate_requested(WebKitAuthenticationRequest* request);
  // A page committed: a PIN asked for next is no retry of a wrong one.
  void client_certificate_page_came();

  struct Window;

 private:
  struct SecurityKeySession;
  struct ClientCertificates;
  security_key::PromptPanel* security_key_panel();
  void finish_security_key_ceremony(const std::shared_ptr<SecurityKeySession>& session, SecurityKeyOutcome outcome);
  void end_security_key_ceremony();
  explicit GtkShell(ShellConfig config);

  Window* find(std::string_view label) const;
  void on_activate();
  // The quit command, from the application menu or a termination signal.
  void request_quit();
  void on_bridge_message(Window& window, WebKitUserMessage* message);
  void install_navigation_hook(Window& window);
  void install_bridge(Window& window);
  void watch_screen_readers();
  void restart_web_processes();
  void run_in_pages(const char* script, const char* world, GCancellable* cancellable, GAsyncReadyCallback done,
                    gpointer data);
  void watch_network();

  friend struct ShellCallbacks;

  ShellConfig config_;
  GObjectPtr<GtkApplication> application_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::filesystem::path extension_folder_;
  // Answered once this launch turns out to be the one that shows pages.
  std::unique_ptr<WebSandboxProbe> sandbox_probe_;
  Hooks hooks_;
  BridgeHandler bridge_handler_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  // Their handlers call into the app: the destructor drops them first.
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<TrayHostWatch> tray_host_;
  std::unique_ptr<GlobalHotkey> quick_search_;
  std::unique_ptr<ScreenReaderWatch> screen_readers_;
  // Made once this launch turns out to be the one that shows pages.
  std::unique_ptr<ClipboardGuard> clipboard_guard_;
  SignalConnection web_process_connection_;
  // The one host with an authority of its own, and a database holding only it.
  std::string authority_host_;
  GObjectPtr<GTlsDatabase> authority_database_;
  std::vector<GObjectPtr<GTlsCertificate>> authority_allowed_;
  // The stored server's certificate of the user's own; made by the first setting.
  std::shared_ptr<ClientCertificates> client_certificates_;
  // The one ceremony running, if any; its worker is stopped before the windows go.
  std::shared_ptr<SecurityKeySession> security_key_;
  // The X server time of the shortcut press being handled, 0 otherwise: showing a
  // window with it lets it pass a window manager's focus-stealing prevention.
  std::uint32_t user_event_time_ = 0;
  SignalConnection startup_connection_;
  SignalConnection activate_connection_;
  SignalConnection automation_connection_;
  SignalConnection automation_session_connection_;
  SignalConnection network_connection_;
  bool ready_ = false;
  bool quitting_ = false;
  int exit_status_ = 0;
  // Set when the loop has ended; jobs posted after that are dropped.
  std::shared_ptr<std::atomic<bool>> loop_ended_ = std::make_shared<std::atomic<bool>>(false);
};

// The folder that holds the bridge's web-process extension, next to the executable.
Result<std::filesystem::path> web_extension_folder();

}  // namespace kelvo::shell::gtk
