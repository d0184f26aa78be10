#pragma once
// The Linux shell: a GtkApplication with one web-view window per label, the packaged
// asset scheme, the page bridge and the navigation hook, over GTK 3 and WebKitGTK.

#include "bridge/dispatcher.h"
#include "bridge/invoke.h"
#include "bridge/permissions.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/shell.h"

#include <filesystem>
#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kelvo::shell::gtk {

// The application's answers to the shell's events, all called on the main thread.
struct AppHooks {
  std::function<Status()> on_ready;  // first activation; an error ends the process
  std::function<void()> on_reopen;   // every later activation (a second launch)
  // A window asked to close; true cancels the close.
  std::function<bool(std::string_view window_label)> on_close_requested;
  // "--quick-search": from a later launch, or from this one once ready.
  std::function<void()> on_quick_search;
};

// Decides one navigation of a window's web view; true lets it happen.
using NavigationHandler = std::function<bool(std::string_view url)>;

// Whether a download may go to the save dialog: what is downloaded, the page the
// window shows and the response's Content-Disposition (empty when none).
using DownloadFilter =
    std::function<bool(std::string_view url, std::string_view page_url, std::string_view content_disposition)>;
// The file name proposed for a page's suggested one.
using FileNamer = std::function<std::string(std::string_view suggested)>;

// Carries one bridge call to the command dispatcher. `answer` may be called on any
// thread; the shell brings it back to the main thread.
using BridgeHandler = std::function<void(const Caller& caller, std::string_view command,
                                         const bridge::InvokeBody& body, const bridge::AnswerCallback& answer)>;

struct ShellOptions {
  std::string application_id;
  std::string bridge_object_name;      // window.<name> in every page
  bridge::PermissionRegistry* registry = nullptr;  // decides who may listen for page events
  // Lets a WebDriver session drive the main window's view; for tests only.
  bool automation = false;
  std::string application_name;     // told to WebDriver clients
  std::string application_version;  // "major.minor.micro"
  // Without a filter no download is ever offered.
  DownloadFilter allow_download;
  FileNamer file_name;
  // Quick search was asked for on the command line: the running instance does it,
  // or this one once it is ready.
  bool quick_search = false;
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  NavigationHandler navigation;
};

class GtkShell final : public Shell, public AppControl {
 public:
  // Initialises GTK and WebKit: the application, its web context, the packaged-asset
  // scheme (secure, before any view exists) and the bridge extension.
  static Result<std::unique_ptr<GtkShell>> build(ShellOptions options);

  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the event loop until quit; gives the exit status. A second launch of the
  // same application id hands over to the running one and returns at once.
  int run(AppHooks hooks);

  void set_bridge_handler(BridgeHandler handler) { bridge_handler_ = std::move(handler); }

  // The icon of every window, 8-bit RGBA rows.
  Status set_default_icon(int width, int height, std::span<const std::uint8_t> rgba);

  // A window with one web view of the same label, black before the first paint.
  Status create_window(const WindowOptions& options);

  // Shell
  Status navigate(std::string_view window_label, std::string_view url) override;
  Result<CaptureProtection> set_capture_protection(std::string_view window_label, bool enabled) override;
  void open_url(std::string_view url, OpenedCallback done) override;

  // AppControl
  [[nodiscard]] bool has_main_window() const override;
  void show_main_window() override;
  Status hide_window(std::string_view window_label) override;
  Status emit_page_event(std::string_view event) override;
  void quit(int exit_code) override;

  // Whether the window is kept out of screen capture (as far as the system allows).
  [[nodiscard]] bool capture_protected(std::string_view window_label) const;

  struct Window;

 private:
  explicit GtkShell(ShellOptions options);

  Window* find(std::string_view label) const;
  void on_activate();
  void on_bridge_message(Window& window, WebKitUserMessage* message);
  void install_navigation_hook(Window& window);
  void install_bridge(Window& window);

  friend struct ShellCallbacks;

  ShellOptions options_;
  GObjectPtr<GtkApplication> application_;
  GObjectPtr<WebKitWebContext> web_context_;
  AppHooks hooks_;
  BridgeHandler bridge_handler_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  SignalConnection startup_connection_;
  SignalConnection activate_connection_;
  SignalConnection automation_connection_;
  SignalConnection automation_session_connection_;
  bool ready_ = false;
  int exit_status_ = 0;
};

// The folder that holds the bridge's web-process extension, next to the executable.
Result<std::filesystem::path> web_extension_folder();

}  // namespace kelvo::shell::gtk
