#pragma once
// What the product logic needs from the desktop shell. The GTK shell implements it;
// unit tests drive the logic through a test double.

#include "base/result.h"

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
  bool is_main_webview = true;  // the web view is its window's own main web view
  std::string frame_url;        // the calling frame's URL
  bool packaged = false;        // the calling frame shows a packaged page
};

// Window operations and the system URL opener. Called on the shell's main thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // Points the window's web view at an absolute address.
  virtual Status navigate(std::string_view window_label, std::string_view url) = 0;

  // True leaves the window out of screenshots, recordings and screen sharing.
  virtual Status set_capture_protection(std::string_view window_label, bool enabled) = 0;

  // Hands the URL to the system's default handler for its scheme.
  virtual Status open_url(std::string_view url) = 0;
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
