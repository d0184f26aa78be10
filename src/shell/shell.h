#pragma once
// What the product logic needs from the desktop shell. The GTK shell implements it;
// unit tests drive the logic through a test double.

#include "base/result.h"

#include <functional>
#include <string>
#include <string_view>

namespace kelvo::shell {

// The one window, and its web view, carry this label.
inline constexpr char kMainWindowLabel[] = "main";

// Who made a bridge call, as the engine reports it. Never taken from what the page
// says about itself.
struct Caller {
  std::string window_label;     // the calling window
  std::string webview_label;    // the calling web view
  bool is_main_webview = false;  // the web view is its window's own main web view
  std::string frame_url;        // the calling frame's URL
  bool packaged = false;        // the calling frame shows a packaged page
  bool top_frame = false;       // the calling frame is its page's top frame, not a subframe
};

// What became of a change of capture protection that did not fail.
enum class CaptureProtection {
  applied,
  // The window system cannot keep a window out of capture; the window keeps being
  // captured. Never reported for switching protection off.
  unsupported,
};

// The system opener's outcome, delivered on the main thread once the launch has
// finished: success, or the opener's own error text.
using OpenedCallback = std::function<void(Status)>;

// Window operations and the system URL opener. Called on the shell's main thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // Points the window's web view at an absolute address.
  virtual Status navigate(std::string_view window_label, std::string_view url) = 0;

  // True leaves the window out of screenshots, recordings and screen sharing.
  virtual Result<CaptureProtection> set_capture_protection(std::string_view window_label, bool enabled) = 0;

  // Hands the URL to the system's default handler for its scheme. `done` (may be
  // empty) is called once, possibly before this returns.
  virtual void open_url(std::string_view url, OpenedCallback done) = 0;
};

// What the menu, the shortcut and the reopen event do to the application and its
// main window. Called on the shell's main thread; failures are the caller's to ignore.
class AppControl {
 public:
  virtual ~AppControl() = default;

  // Whether the window labelled `main` exists with its web view.
  [[nodiscard]] virtual bool has_main_window() const = 0;
  // Unminimises, shows and focuses the main window; each step's failure is ignored.
  virtual void show_main_window() = 0;
  virtual Status hide_window(std::string_view window_label) = 0;
  // Sends a page event with a JSON null payload to every listening page.
  virtual Status emit_page_event(std::string_view event) = 0;
  // Ends the event loop; the process exits with `exit_code`.
  virtual void quit(int exit_code) = 0;
};

// The per-user launch-at-login entry.
class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;

  // Whether the entry exists; an error only when the home folder is unknown.
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  // A missing entry is success.
  virtual Status disable() = 0;
};

}  // namespace kelvo::shell
