#pragma once
// Pieces shared by the GTK shell's feature files.

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/security_key/prompt_panel.h"

#include <functional>
#include <memory>
#include <string>

namespace kelvo::shell::gtk {

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  std::string label;
  GObjectPtr<GtkWidget> window;
  GObjectPtr<WebKitWebView> view;
  NavigationHandler navigation;
  GtkWidget* overlay = nullptr;  // the view's parent, owned by the window
  std::unique_ptr<security_key::PromptPanel> security_key_panel;
  std::unique_ptr<security_key::PromptPanel> client_certificate_panel;
  LoadFailureHandler load_failed;
  std::function<void()> shown;
  int load_timeout_ms = 0;
  guint load_timer = 0;       // the running load's timeout, 0 when none
  // A certificate the engine refused: true when it was accepted on the user's own
  // authority and the page is loading again (server_authority.cpp).
  std::function<bool(WebKitWebView*, const char* uri, GTlsCertificate*)> accept_certificate;
  bool tls_reported = false;  // a certificate failure went unhandled; its load failure follows
  // A secure page committed without a checked certificate was loaded again; a second
  // one in a row is a failure (load_failure.cpp).
  bool reloaded_uncertified = false;
  // A top-level load the engine cancelled with nothing else loading or shown: its
  // address, the pending check, and whether it was loaded again already.
  std::string cancelled_uri;
  guint cancelled_check = 0;
  bool reloaded_cancelled = false;
  bool stopped_here = false;  // the shell stopped the load itself: its cancellation is expected
  bool capture_protected = false;
  // The inner size when last not maximised: what a maximised window restores to.
  int restored_width = 0;
  int restored_height = 0;
  // Last: disconnected before the objects above are released.
  SignalConnection delete_event;
  SignalConnection configure_event;
  SignalConnection decide_policy;
  SignalConnection create_view;
  SignalConnection user_message;
  SignalConnection load_changed;
  SignalConnection load_failed_signal;
  SignalConnection tls_failed;
  SignalConnection map_event;
  SignalConnection process_ended;
  SignalConnection authenticate;
  SignalConnection certificate_load_changed;

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (load_timer != 0) g_source_remove(load_timer);
    if (cancelled_check != 0) g_source_remove(cancelled_check);
  }
};

// The C callbacks of the shell's signals; friends of GtkShell.
struct ShellCallbacks {
  static void on_startup(GApplication* application, gpointer data) noexcept;
  static void on_activate(GApplication* application, gpointer data) noexcept;
  static void on_quit_action(GSimpleAction* action, GVariant* parameter, gpointer data) noexcept;
  static gboolean on_quit_signal(gpointer data) noexcept;
  static void on_quick_search_action(GSimpleAction* action, GVariant* parameter, gpointer data) noexcept;
  static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer data) noexcept;
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer data) noexcept;
  static gboolean on_configure_event(GtkWidget* widget, GdkEvent* event, gpointer data) noexcept;
  static void on_menu_action(GSimpleAction* action, GVariant* parameter, gpointer data) noexcept;
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) noexcept;
  static bool may_download(const GtkShell& shell, WebKitWebView* view, std::string_view url);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) noexcept;
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) noexcept;
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer data) noexcept;
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session, gpointer data) noexcept;
};

// Runs `body` and swallows anything it throws: no exception may unwind through a C
// callback. Gives `fallback` when it threw.
template <typename Result, typename Body>
Result guarded(Result fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

template <typename Body>
void guarded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// The packaged-asset scheme handler, registered once on the web context; it serves
// what `resources` gives.
void register_packaged_scheme(WebKitWebContext* context, const PackagedResources& resources);

// Whether bubblewrap can start the sandbox WebKit asks of it, found by a probe
// process started at construction and waited for by passed() (or on destruction).
class WebSandboxProbe {
 public:
  WebSandboxProbe();
  ~WebSandboxProbe();
  WebSandboxProbe(const WebSandboxProbe&) = delete;
  WebSandboxProbe& operator=(const WebSandboxProbe&) = delete;
  bool passed();

 private:
  GPid pid_ = 0;
  bool passed_ = false;
};

// Puts the context's web processes in the bubblewrap sandbox, with the extension
// folder visible read-only; where the probe failed, says so on stderr and leaves
// them unsandboxed. Called before any web process exists.
void set_up_web_sandbox(WebKitWebContext* context, const std::filesystem::path& extension_folder,
                        WebSandboxProbe& probe);

// Keeps GDK and the engine from loading a GL driver into this process while it
// lives: made before gtk_init starts GTK's threads, and ended once the web context
// exists, before any child process starts.
class GlProbesOff {
 public:
  GlProbesOff();
  ~GlProbesOff();
  GlProbesOff(const GlProbesOff&) = delete;
  GlProbesOff& operator=(const GlProbesOff&) = delete;

 private:
  bool gdk_;
  bool egl_;
};

// Gives a program Kelvo opens the LD_PRELOAD Kelvo was started with, without the
// engine's preload (process_hardening.cpp).
void leave_out_engine_preload(GAppLaunchContext* context);

}  // namespace kelvo::shell::gtk
