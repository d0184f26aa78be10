#pragma once
// The one interface between the app and the desktop platform. Start-up and every
// handler are written once against it (src/app); a backend implements it: GTK and
// WebKitGTK on Linux (src/shell/gtk), a recording fake in the unit tests, AppKit and
// WKWebView on macOS. Neutral types only: nothing of the product's folders and
// nothing of a toolkit appears here.

#include "base/result.h"
#include "shell/security_key.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo::shell {

// The one window, and its web view, carry this label.
inline constexpr char kMainWindowLabel[] = "main";

// Who made a bridge call, as the engine reports it. Never taken from what the page
// says about itself.
struct Caller {
  std::string window_label;      // the calling window
  std::string webview_label;     // the calling web view
  bool is_main_webview = false;  // the web view is its window's own main web view
  std::string frame_url;         // the calling frame's URL
  bool packaged = false;         // the calling frame shows a packaged page
  bool top_frame = false;        // the calling frame is its page's top frame, not a subframe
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

// A call whose arguments arrived as raw bytes instead of JSON text.
struct RawBytes {
  std::vector<std::uint8_t> data;
};

// The arguments of a call as the page sent them: JSON text, or raw bytes. The app
// reads them; the shell never looks inside.
using CallArguments = std::variant<std::string, RawBytes>;

struct BridgeCall {
  Caller caller;
  std::string command;
  CallArguments arguments;
};

// What goes back to the page: compact JSON text, or an error text.
using Answer = Result<std::string>;
// Called once, on the main thread.
using AnswerCallback = std::function<void(Answer)>;
// Receives every call of every page, listening for page events included, on the
// main thread.
using BridgeHandler = std::function<void(BridgeCall call, AnswerCallback answer)>;

// Decides one navigation of a window's web view (the top frame, frames inside the
// page, redirects, requests for a new window); true lets it happen. A new window is
// never opened, whatever the handler says.
using NavigationHandler = std::function<bool(std::string_view url)>;

// 8-bit RGBA rows, width * height * 4 bytes, alive as long as the program.
struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

// Why a window's top-level load failed below HTTP, as the engine reported it. An
// HTTP error status is a page like any other and never a load failure, but for a
// gateway's "the server behind me is not answering" (502, 503, 504).
enum class LoadError {
  connection_refused,
  host_not_found,       // the name lookup found no such host
  timed_out,            // the engine's, or the window's own load timeout
  connection_lost,      // closed or reset before the response came
  network_unreachable,  // no route to the network or the host
  certificate,          // the server's certificate did not pass the checks
  server_not_answering,  // answered 502, 503 or 504: a proxy whose server is down
  client_certificate,    // the server asked for a certificate and the user gave none
  other,
  // Not a load: the page's web process ended without being asked to (it crashed,
  // or went over its memory limit), and the window shows nothing live until a page
  // is loaded again. `url` is the page it showed. An end the backend asked for
  // itself is never reported.
  page_crashed,
};

// What a certificate check found wrong; several may hold at once.
enum class CertificateProblem { unknown_issuer, expired, not_yet_valid, wrong_host, revoked, insecure, other };

// The server's certificate as the failed check saw it.
struct CertificateFacts {
  std::vector<CertificateProblem> problems;
  std::string subject;      // the subject's distinguished name
  std::string issuer;       // the issuer's distinguished name
  std::string valid_from;   // "YYYY-MM-DDTHH:MM:SSZ"; empty when unknown
  std::string valid_until;
  std::string sha256;       // of the DER bytes, upper-case hex pairs joined by ":"
};

struct LoadFailure {
  LoadError error = LoadError::other;
  std::string url;             // the address that failed to load
  std::string engine_message;  // the engine's own wording, for the details
  bool network_available = true;  // what the system said when the load failed
  std::optional<CertificateFacts> certificate;
  int http_status = 0;      // server_not_answering: the status and its reason phrase
  std::string http_reason{};
};

// Called on the main thread when the window's top-level load fails; a load the
// window itself stopped or replaced is not reported. True: the handler put a page
// of its own in its place; false leaves the engine's handling.
using LoadFailureHandler = std::function<bool(const LoadFailure& failure)>;

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;  // loaded at creation
  int width = 0;    // initial inner size, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool maximized = false;  // shown maximised; width and height are then its size when restored
  bool visible = true;     // false: created hidden, shown later
  NavigationHandler navigation;
  LoadFailureHandler load_failed;
  // A top-level load that has had no response after this long fails as timed_out;
  // zero leaves it to the engine.
  int load_timeout_ms = 0;
  // The window appears on screen again: shown after being hidden, or restored.
  std::function<void()> shown;
};

// A window's inner size when not maximised (logical pixels) and whether it is
// maximised now: what a later start restores.
struct WindowGeometry {
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};

// A neutral menu model: items by id and label, and separators.
struct MenuEntry {
  enum class Kind { item, separator };
  Kind kind;
  std::string_view id;     // empty for a separator
  std::string_view label;  // empty for a separator
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  Icon icon;
  std::vector<MenuEntry> menu;
  // Receives the id of the chosen item, on the main thread.
  std::function<void(std::string_view id)> on_activate;
};

enum class ShortcutState { pressed, released };
using ShortcutHandler = std::function<void(ShortcutState state)>;

// The application's answers to the shell's events, all called on the main thread.
struct Hooks {
  std::function<void()> on_ready;   // once, when the loop is ready and no window exists
  std::function<void()> on_reopen;  // the user activates the running application again
  // A window asked to close; true cancels the close.
  std::function<bool(std::string_view window_label)> on_close_requested;
  // The quit command of the platform's standard application menu.
  std::function<void()> on_quit_requested;
  // Quick search asked for on the command line ("--quick-search"): from a later
  // launch, or from this one once it is ready.
  std::function<void()> on_quick_search;
  // One of ShellConfig::menu_actions activated from outside the process (a desktop
  // entry's action, over the session bus), once on_ready has run.
  std::function<void(std::string_view id)> on_menu_action;
  // The system reports a change of network with the network available.
  std::function<void()> on_network_available;
};

// One packaged page as the packaged-asset scheme serves it.
struct PackagedResource {
  std::vector<std::uint8_t> body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // sent as a response header
  std::string frame_options;                           // X-Frame-Options, sent as a response header
};
// The resource at a request path (percent-decoded, no query or fragment); nothing
// answers "not found". Called on the main thread.
using PackagedResources = std::function<std::optional<PackagedResource>(std::string_view path)>;

// Whether a download may go to the save dialog: what is downloaded, the page the
// window shows and the response's Content-Disposition (empty when none).
using DownloadFilter =
    std::function<bool(std::string_view url, std::string_view page_url, std::string_view content_disposition)>;
// The file name proposed for a page's suggested one.
using FileNamer = std::function<std::string(std::string_view suggested)>;

// A certificate authority's certificate as read from the file the user picked.
struct AuthorityCertificate {
  std::string pem;      // the certificate alone, PEM
  std::string subject;  // the subject's distinguished name
  std::string sha256;   // of the DER bytes, upper-case hex pairs joined by ":"
};
// The open dialog's outcome, on the main thread: nothing when the user cancelled,
// an error when the file holds no certificate.
using AuthorityChosen = std::function<void(Result<std::optional<AuthorityCertificate>>)>;

// A certificate of the user's own that the stored server asks for: where it is,
// never a PIN or passphrase.
struct ClientCertificateChoice {
  bool token = true;     // on a PKCS#11 token; false: in a file
  std::string location;  // the certificate's pkcs11: URI, or the file's path
  std::string key;       // the private key's pkcs11: URI, or a PEM key file beside; may be empty for a file
  std::string label;     // the subject, as shown
  bool operator==(const ClientCertificateChoice&) const = default;
};
// On the main thread: the user chose a certificate (to be remembered), or nothing
// (the remembered one stopped working, and is to be forgotten).
using ClientCertificateNews = std::function<void(std::optional<ClientCertificateChoice>)>;

// What a backend is built with.
struct ShellConfig {
  std::string application_id;       // reverse DNS; one running instance per id
  std::string application_name;     // "Kelvo"
  std::string application_version;  // "major.minor.micro"
  std::string bridge_object_name;   // pages reach the bridge as window.<name>
  PackagedResources packaged_resources;
  // Lets a WebDriver session drive the main window; for tests only, never by default.
  bool automation = false;
  // Without a filter no download is ever offered. Both called on the main thread.
  DownloadFilter allow_download;
  FileNamer file_name;
  // Quick search was asked for on the command line: the running instance does it,
  // or this one once it is ready.
  bool quick_search = false;
  // Ids of tray menu items that other processes may activate on the running
  // instance (the desktop's launcher does, for the desktop entry's actions).
  std::vector<std::string> menu_actions;
};

// Every call but run_on_main_thread is made on the main thread. Failures are values;
// callers that the rules make best effort ignore them.
class Shell {
 public:
  virtual ~Shell() = default;

  // The application and its event loop.
  // Runs the loop until quit; gives the exit status. A second launch of the same
  // application hands over to the running one (its on_reopen) and returns at once.
  virtual int run(Hooks hooks) = 0;
  // Ends the loop; run gives `exit_code`.
  virtual void quit(int exit_code) = 0;
  // Any thread: runs `job` on the main thread from the loop, later. Once the loop has
  // ended, jobs are dropped without running.
  virtual void run_on_main_thread(std::function<void()> job) = 0;

  // Windows. Each holds one web view of the same label, black before the first paint.
  virtual Status set_default_icon(const Icon& icon) = 0;
  virtual Status create_window(WindowOptions options) = 0;
  [[nodiscard]] virtual bool has_window(std::string_view label) const = 0;
  // Unminimises, shows and focuses it, bringing the application to the front; each
  // step's failure is ignored.
  virtual void show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  [[nodiscard]] virtual bool is_visible(std::string_view label) const = 0;
  // Shown and holding the keyboard focus of the desktop.
  [[nodiscard]] virtual bool is_focused(std::string_view label) const = 0;
  // Nothing when no window has the label.
  [[nodiscard]] virtual std::optional<WindowGeometry> window_geometry(std::string_view label) const = 0;
  // True leaves the window out of screenshots, recordings and screen sharing.
  virtual Result<CaptureProtection> set_capture_protection(std::string_view label, bool enabled) = 0;

  // The web view.
  // Points the window's web view at an absolute address.
  virtual Status navigate(std::string_view label, std::string_view url) = 0;
  // Sends a page event with a JSON null payload to every listening page.
  virtual Status emit_page_event(std::string_view event) = 0;
  virtual void set_bridge_handler(BridgeHandler handler) = 0;

  // The system.
  // Hands the URL to the system's default handler for its scheme. `done` (may be
  // empty) is called once, on the main thread, possibly before this returns.
  virtual void open_url(std::string_view url, OpenedCallback done) = 0;
  // The menu-bar (tray) icon and its menu, kept until the shell goes.
  virtual Status create_tray(TrayOptions options) = 0;
  // Whether the desktop shows tray icons now (on Linux: a StatusNotifier host runs).
  // Where it does not, the icon exists but nobody sees it.
  [[nodiscard]] virtual bool has_tray_host() const = 0;
  // The system-wide quick-search shortcut (Command/Super, Shift and the physical
  // Space key), kept until the shell goes. An error when it cannot be had.
  virtual Status register_quick_search_shortcut(ShortcutHandler handler) = 0;

  // Security keys, in the main window. Asks every plugged key, showing the window's
  // prompts (insert, touch, PIN, account choice) with Cancel at every step; `done` is
  // called once, on the main thread. The app runs one ceremony at a time.
  virtual void run_security_key_ceremony(SecurityKeyRequest request, SecurityKeyCallback done) = 0;
  // Ends the ceremony in flight, if any: its `done` gets `cancelled`.
  virtual void cancel_security_key_ceremony() = 0;
  // The one origin whose pages get the page's security-key API, in the main window's
  // top frame only and only when it is a secure context; empty for none.
  virtual void set_security_key_origin(std::string_view origin) = 0;

  // The clipboard. Every copy the window's page makes carries the platform's mark
  // that keeps it out of clipboard managers' history. This empties the clipboard
  // when it still holds a copy of this application's; anything copied since by
  // another program is left alone.
  virtual void clear_copied_text() = 0;
  // A certificate authority of the user's own, for one server.
  // Asks for the authority's certificate file (PEM or DER) with the open dialog.
  virtual void choose_authority_certificate(std::string_view label, AuthorityChosen done) {
    (void)label;
    done(Error{"choosing a certificate authority is not supported here"});
  }
  // From now on a certificate of `host` that fails only because its issuer is
  // unknown is accepted when its chain verifies to this authority alone (validity,
  // host name and key purpose checked); empty `pem` trusts none.
  virtual void set_server_authority(std::string_view host, std::string_view pem) {
    (void)host;
    (void)pem;
  }
  // Certificates of the user's own. Only `host` is ever offered one; a request from
  // any other host is cancelled. The remembered one is shown without asking while it
  // works; otherwise the user is asked in the main window, and `news` hears of the
  // choice. A PIN or passphrase is asked in the window each time the engine needs
  // it and never leaves the shell. Cancelling fails the load as client_certificate.
  // Empty `host`: none is offered to anyone.
  virtual void set_client_certificate(std::string_view host, std::optional<ClientCertificateChoice> remembered,
                                      ClientCertificateNews news) {
    (void)host;
    (void)remembered;
    (void)news;
  }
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
