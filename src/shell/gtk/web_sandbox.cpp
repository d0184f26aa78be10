// The web process runs in WebKit's bubblewrap sandbox: a mount namespace of its own
// that holds the system's libraries but nothing of the user's files, and the bridge
// extension's folder read-only. Where bubblewrap cannot start (no user namespaces,
// or it is missing), WebKit would fail to start any web process and the window
// would stay blank; there the app says so once and runs unsandboxed.

#include "shell/gtk/screen_reader_watch.h"
#include "shell/gtk/shell_internal.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace kelvo::shell::gtk {
namespace {

// WebKit runs these exact programs; it does not search PATH for them.
constexpr char kBubblewrap[] = "/usr/bin/bwrap";
constexpr char kDbusProxy[] = "/usr/bin/xdg-dbus-proxy";

}  // namespace

// Asks bubblewrap for the namespaces WebKit asks it for, around a program that does
// nothing: one short-lived process, started early and waited for only when the
// first web process is about to start, so it runs while the app registers.
WebSandboxProbe::WebSandboxProbe() {
  if (g_file_test(kBubblewrap, G_FILE_TEST_IS_EXECUTABLE) == FALSE ||
      g_file_test(kDbusProxy, G_FILE_TEST_IS_EXECUTABLE) == FALSE) {
    return;
  }
  const GCharPtr true_program = GCharPtr::adopt(g_find_program_in_path("true"));
  const std::string program = true_program ? true_program.str() : std::string("/bin/true");
  const gchar* argv[] = {kBubblewrap,  "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-net",
                         "--die-with-parent", "--ro-bind", "/", "/", program.c_str(), nullptr};
  GPid pid = 0;
  const gboolean spawned = g_spawn_async(
      nullptr, const_cast<gchar**>(argv), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, &pid, nullptr);
  if (spawned != FALSE) pid_ = pid;
}

WebSandboxProbe::~WebSandboxProbe() { (void)passed(); }

bool WebSandboxProbe::passed() {
  if (pid_ > 0) {
    int status = 0;
    pid_t waited = 0;
    do {
      waited = waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    passed_ = waited == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    g_spawn_close_pid(pid_);
    pid_ = 0;
  }
  return passed_;
}

void set_up_web_sandbox(WebKitWebContext* context, const std::filesystem::path& extension_folder,
                        WebSandboxProbe& probe) {
  if (!probe.passed()) {
    std::fputs(
        "Kelvo: the web content sandbox (bubblewrap) cannot start on this system; pages run without it.\n",
        stderr);
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // Bubblewrap's user namespace belongs to the user, who holds every capability in it:
  // the kernel lets their programs attach to the web process whatever it does.
  std::fputs(
      "Kelvo: programs of this user can still attach to the web process with ptrace: bubblewrap runs it in a "
      "user namespace the user owns.\n",
      stderr);
  // The bridge extension is loaded inside the sandbox; read-only is all it needs.
  webkit_web_context_add_path_to_sandbox(context, extension_folder.c_str(), TRUE);
}

}  // namespace kelvo::shell::gtk

namespace kelvo::shell::gtk {

// Only the sandbox's bus proxy hides late listeners; an unsandboxed web process
// hears the registry itself.
void GtkShell::watch_screen_readers() {
  WebKitWebContext* context = web_context_.get();
  if (webkit_web_context_get_sandbox_enabled(context) == FALSE) return;
  screen_readers_ = std::make_unique<ScreenReaderWatch>([this] { restart_web_processes(); },
                                                        [this](const char* script, const char* world,
                                                               GCancellable* cancellable, GAsyncReadyCallback done,
                                                               gpointer data) {
                                                          run_in_pages(script, world, cancellable, done, data);
                                                        });
  web_process_connection_ = SignalConnection(
      context, g_signal_connect(context, "initialize-web-extensions",
                                G_CALLBACK(+[](WebKitWebContext*, gpointer data) noexcept {
                                  guarded([&] {
                                    auto* shell = static_cast<GtkShell*>(data);
                                    if (shell->screen_readers_) shell->screen_readers_->web_process_starting();
                                  });
                                }),
                                this));
}

// The page is loaded again in its new process: what it held in memory is gone,
// which is the price of being heard at all.
void GtkShell::restart_web_processes() {
  for (const auto& [label, window] : windows_) {
    WebKitWebView* view = window->view.get();
    if (view == nullptr || webkit_web_view_get_uri(view) == nullptr) continue;
    webkit_web_view_terminate_web_process(view);
    webkit_web_view_reload(view);
  }
}

void GtkShell::run_in_pages(const char* script, const char* world, GCancellable* cancellable,
                            GAsyncReadyCallback done, gpointer data) {
  for (const auto& [label, window] : windows_) {
    WebKitWebView* view = window->view.get();
    if (view == nullptr || webkit_web_view_get_uri(view) == nullptr || webkit_web_view_is_loading(view)) continue;
    webkit_web_view_evaluate_javascript(view, script, -1, world, nullptr, cancellable, done, data);
  }
}

}  // namespace kelvo::shell::gtk
