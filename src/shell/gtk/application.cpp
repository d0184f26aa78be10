// The GtkApplication: single instance by application id, the first activation as
// the ready event, later ones as reopen events, the quit action on Ctrl+Q, and jobs
// handed to the main loop.

#include "shell/gtk/bridge_protocol.h"
#include "shell/gtk/clipboard_guard.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/hotkey/hotkey.h"
#include "shell/gtk/screen_reader_watch.h"
#include "shell/gtk/shell_internal.h"
#include "shell/gtk/tray/tray.h"
#include "shell/gtk/web_view_features.h"

#include <glib-unix.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

namespace kelvo::shell::gtk {
namespace {

// Which displays GDK was given, for the message when none opens.
std::string display_names() {
  std::string names;
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = g_getenv(name);
    names += std::string(names.empty() ? " (" : ", ") + name + (value != nullptr ? "=" + std::string(value) : " unset");
  }
  return names + ")";
}

}  // namespace

// Beside the executable in a build tree; under lib/kelvo when installed.
Result<std::filesystem::path> web_extension_folder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Error{"cannot find the running executable: " + error.message()};
  const std::filesystem::path candidates[] = {
      executable.parent_path() / protocol::kExtensionFolder,
      executable.parent_path().parent_path() / "lib" / "kelvo" / protocol::kExtensionFolder,
  };
  for (const auto& folder : candidates) {
    if (std::filesystem::is_directory(folder, error)) return folder;
  }
  return Error{"the page bridge extension is missing from " + candidates[0].string()};
}

GtkShell::GtkShell(ShellConfig config) : config_(std::move(config)) {}

GtkShell::~GtkShell() {
  // The shortcut and the tray first, then the windows: their handlers point back
  // into the app and here.
  quick_search_.reset();
  tray_.reset();
  web_process_connection_.disconnect();
  screen_readers_.reset();
  clipboard_guard_.reset();
  end_security_key_ceremony();
  tray_host_.reset();
  windows_.clear();
  automation_session_connection_.disconnect();
  automation_connection_.disconnect();
  activate_connection_.disconnect();
  startup_connection_.disconnect();
  // The signal sources, and any other source still pointing here.
  while (g_source_remove_by_user_data(this) != FALSE) {
  }
}

Result<std::unique_ptr<Shell>> make_gtk_shell(const ShellConfig& config) {
  Result<std::unique_ptr<GtkShell>> built = GtkShell::build(config);
  if (!built) return Error{built.error()};
  return std::unique_ptr<Shell>(std::move(built).value());
}

Result<std::unique_ptr<GtkShell>> GtkShell::build(ShellConfig config) {
  Result<std::filesystem::path> extensions = web_extension_folder();
  if (!extensions) return Error{extensions.error()};
  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(config)));
  // A session's logout sends SIGTERM, a terminal Ctrl+C SIGINT, a closed terminal
  // SIGHUP: each ends the app the way its quit command does, from the loop, so the
  // shutdown step runs and every owner is released on the way out. Caught from the
  // start, so that one arriving while the app is still starting waits for the loop.
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal_number, ShellCallbacks::on_quit_signal, shell.get());
  }
  std::optional<GlProbesOff> gl_probes_off(std::in_place);
  // Ties the windows to the desktop entry named after the application id: GDK takes
  // the Wayland app id and the X11 WM_CLASS from the program name and class (the
  // class after gtk_init, which sets its own).
  g_set_prgname(shell->config_.application_id.c_str());
  if (gtk_init_check(nullptr, nullptr) == FALSE) return Error{"cannot open the display" + display_names()};
  gdk_set_program_class(shell->config_.application_id.c_str());

  shell->application_ = GObjectPtr<GtkApplication>::adopt(
      gtk_application_new(shell->config_.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  if (!shell->application_) return Error{"invalid application id " + shell->config_.application_id};

  GObjectPtr<WebKitWebsiteDataManager> data_manager = make_website_data_manager(shell->config_.application_id);
  shell->web_context_ = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(data_manager.get()));
  gl_probes_off.reset();
  keep_cookies(data_manager.get(), shell->config_.application_id);
  webkit_web_context_set_web_extensions_directory(shell->web_context_.get(), extensions.value().c_str());
  shell->extension_folder_ = extensions.value();
  // After the GL variables are back, like every child.
  shell->sandbox_probe_ = std::make_unique<WebSandboxProbe>();
  webkit_web_context_set_web_extensions_initialization_user_data(
      shell->web_context_.get(), g_variant_new(protocol::kInitFormat, shell->config_.bridge_object_name.c_str(), ""));
  register_packaged_scheme(shell->web_context_.get(), shell->config_.packaged_resources);
  install_downloads(shell->web_context_.get(), shell->config_.allow_download, shell->config_.file_name);
  if (shell->config_.automation) allow_test_certificate(shell->web_context_.get());
  if (shell->config_.automation) {
    WebKitWebContext* context = shell->web_context_.get();
    webkit_web_context_set_automation_allowed(context, TRUE);
    shell->automation_connection_ = SignalConnection(
        context, g_signal_connect(context, "automation-started", G_CALLBACK(ShellCallbacks::on_automation_started),
                                  shell.get()));
  }

  GApplication* application = G_APPLICATION(shell->application_.get());
  shell->startup_connection_ = SignalConnection(
      application, g_signal_connect(application, "startup", G_CALLBACK(ShellCallbacks::on_startup), shell.get()));
  shell->activate_connection_ = SignalConnection(
      application, g_signal_connect(application, "activate", G_CALLBACK(ShellCallbacks::on_activate), shell.get()));
  return shell;
}

int GtkShell::run(Hooks hooks) {
  hooks_ = std::move(hooks);
  GApplication* application = G_APPLICATION(application_.get());
  GErrorPtr error;
  if (g_application_register(application, nullptr, error.out()) == FALSE) {
    // Without a session bus there is no one to hand over to: run on our own.
    g_application_set_flags(application, G_APPLICATION_NON_UNIQUE);
    GErrorPtr again;
    if (g_application_register(application, nullptr, again.out()) == FALSE) {
      std::fprintf(stderr, "%s: %s\n", config_.application_name.c_str(), again.message().c_str());
      return 1;
    }
  }
  if (config_.quick_search && g_application_get_is_remote(application) != FALSE) {
    // The running instance does it; this launch only delivers the request.
    g_action_group_activate_action(G_ACTION_GROUP(application), "quick-search", nullptr);
    // Only g_application_run lets go of the bus name's proxy (GLib warns otherwise);
    // answering "handle-local-options" with 0 makes it send no activation of its own
    // and return at once, once the request is flushed.
    g_signal_connect(application, "handle-local-options", G_CALLBACK(+[](GApplication*, GVariantDict*, gpointer) {
                       return 0;
                     }),
                     nullptr);
    return g_application_run(application, 0, nullptr);
  }
  set_up_web_sandbox(web_context_.get(), extension_folder_, *sandbox_probe_);
  watch_screen_readers();
  clipboard_guard_ = std::make_unique<ClipboardGuard>();
  tray_host_ = std::make_unique<TrayHostWatch>();
  const int status = g_application_run(application, 0, nullptr);
  loop_ended_->store(true);
  return exit_status_ != 0 ? exit_status_ : status;
}

void GtkShell::quit(int exit_code) {
  quitting_ = true;
  exit_status_ = exit_code;
  if (application_) g_application_quit(G_APPLICATION(application_.get()));
}

void GtkShell::on_activate() {
  if (!ready_) {
    ready_ = true;
    // Closing the window never ends the process; only a quit does (which ignores
    // the hold, also when on_ready itself quits).
    g_application_hold(G_APPLICATION(application_.get()));
    if (hooks_.on_ready) hooks_.on_ready();
    watch_network();
    // Asked for on this launch's command line: once ready, unless start-up failed.
    if (!quitting_ && config_.quick_search && hooks_.on_quick_search) hooks_.on_quick_search();
    return;
  }
  if (hooks_.on_reopen) hooks_.on_reopen();
}

// Every change the system reports with the network up counts: a monitor that never
// saw it down (one reading only the routes) still reports the link coming back.
void GtkShell::watch_network() {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  if (monitor == nullptr) return;
  network_connection_ = SignalConnection(
      monitor, g_signal_connect(monitor, "network-changed", G_CALLBACK(ShellCallbacks::on_network_changed), this));
}

void ShellCallbacks::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) noexcept {
  guarded([&] {
    auto* shell = static_cast<GtkShell*>(data);
    if (available != FALSE && !shell->quitting_ && shell->hooks_.on_network_available) {
      shell->hooks_.on_network_available();
    }
  });
}

void ShellCallbacks::on_startup(GApplication* application, gpointer data) noexcept {
  guarded([&] {
    // The standard application menu's quit, on Ctrl+Q.
    GObjectPtr<GSimpleAction> quit = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("quit", nullptr));
    g_signal_connect(quit.get(), "activate", G_CALLBACK(ShellCallbacks::on_quit_action), data);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit.get()));
    const gchar* accels[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(GTK_APPLICATION(application), "app.quit", accels);

    // Reached by "kelvo --quick-search" from another launch, over the session bus.
    GObjectPtr<GSimpleAction> quick_search =
        GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("quick-search", nullptr));
    g_signal_connect(quick_search.get(), "activate", G_CALLBACK(ShellCallbacks::on_quick_search_action), data);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quick_search.get()));

    // The tray's items, for the desktop entry's actions (and any other process).
    auto* shell = static_cast<GtkShell*>(data);
    for (const std::string& id : shell->config_.menu_actions) {
      if (g_action_map_lookup_action(G_ACTION_MAP(application), id.c_str()) != nullptr) continue;
      GObjectPtr<GSimpleAction> item = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(id.c_str(), nullptr));
      g_signal_connect(item.get(), "activate", G_CALLBACK(ShellCallbacks::on_menu_action), data);
      g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(item.get()));
    }
  });
}

void ShellCallbacks::on_activate(GApplication*, gpointer data) noexcept {
  guarded([&] { static_cast<GtkShell*>(data)->on_activate(); });
}

// The app's quit path runs its shutdown step before it ends the loop.
void GtkShell::request_quit() {
  if (hooks_.on_quit_requested) {
    hooks_.on_quit_requested();
  } else {
    quit(0);
  }
}

void ShellCallbacks::on_quit_action(GSimpleAction*, GVariant*, gpointer data) noexcept {
  guarded([&] { static_cast<GtkShell*>(data)->request_quit(); });
}

gboolean ShellCallbacks::on_quit_signal(gpointer data) noexcept {
  guarded([&] { static_cast<GtkShell*>(data)->request_quit(); });
  return G_SOURCE_CONTINUE;
}

void ShellCallbacks::on_quick_search_action(GSimpleAction*, GVariant*, gpointer data) noexcept {
  guarded([&] {
    auto* shell = static_cast<GtkShell*>(data);
    // Before the ready hook there is no window to bring forward.
    if (shell->ready_ && shell->hooks_.on_quick_search) shell->hooks_.on_quick_search();
  });
}

void ShellCallbacks::on_menu_action(GSimpleAction* action, GVariant*, gpointer data) noexcept {
  guarded([&] {
    auto* shell = static_cast<GtkShell*>(data);
    if (shell->ready_ && !shell->quitting_ && shell->hooks_.on_menu_action) {
      shell->hooks_.on_menu_action(g_action_get_name(G_ACTION(action)));
    }
  });
}

void ShellCallbacks::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                           gpointer data) noexcept {
  guarded([&] {
    auto* shell = static_cast<GtkShell*>(data);
    std::array<guint64, 3> version{};
    std::istringstream parts(shell->config_.application_version);
    for (guint64& part : version) {
      parts >> part;
      parts.ignore(1, '.');
    }
    const std::unique_ptr<WebKitApplicationInfo, decltype(&webkit_application_info_unref)> info(
        webkit_application_info_new(), &webkit_application_info_unref);
    webkit_application_info_set_name(info.get(), shell->config_.application_name.c_str());
    webkit_application_info_set_version(info.get(), version[0], version[1], version[2]);
    webkit_automation_session_set_application_info(session, info.get());
    // A new session replaces the previous one's handler.
    shell->automation_session_connection_ = SignalConnection(
        session, g_signal_connect(session, "create-web-view",
                                  G_CALLBACK(ShellCallbacks::on_automation_create_web_view), shell));
  });
}

// Sessions drive the one main window; they never get a window of their own.
WebKitWebView* ShellCallbacks::on_automation_create_web_view(WebKitAutomationSession*, gpointer data) noexcept {
  return guarded<WebKitWebView*>(nullptr, [&]() -> WebKitWebView* {
    const GtkShell::Window* window = static_cast<GtkShell*>(data)->find(kMainWindowLabel);
    return window != nullptr ? window->view.get() : nullptr;
  });
}

// An idle source on the main context: the job runs from the loop, never on the
// calling thread. Once the loop has ended, nothing dispatches the source any more and
// the job is dropped with it, unrun and unfreed on any other thread.
void GtkShell::run_on_main_thread(std::function<void()> job) {
  struct Posted {
    std::shared_ptr<std::atomic<bool>> loop_ended;
    std::function<void()> job;
  };
  auto* posted = new Posted{loop_ended_, std::move(job)};
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) noexcept -> gboolean {
        auto* item = static_cast<Posted*>(data);
        if (!item->loop_ended->load()) guarded([&] { item->job(); });
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer data) noexcept { delete static_cast<Posted*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace kelvo::shell::gtk
