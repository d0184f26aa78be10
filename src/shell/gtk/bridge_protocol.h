#pragma once
// The messages between the web process's bridge extension and the UI process.

namespace kelvo::shell::gtk::protocol {

// Web process -> view, with a reply. Parameters "(ssbsbsay)": the calling document's
// URL and origin, whether its frame is the page's top frame (all three read by the
// extension, never taken from the page), the command, whether the arguments are raw
// bytes, the JSON arguments, the raw bytes.
inline constexpr char kInvoke[] = "kelvo:invoke";
inline constexpr char kInvokeFormat[] = "(ssbsbsay)";

// The reply: "(bs)", true and compact JSON text, or false and an error text.
inline constexpr char kAnswer[] = "kelvo:answer";
inline constexpr char kAnswerFormat[] = "(bs)";

// View -> web process: a page event "(ss)", the event name and its JSON payload.
inline constexpr char kPageEvent[] = "kelvo:event";
inline constexpr char kPageEventFormat[] = "(ss)";

// The command a page sends to start listening for an event (JSON argument
// {"event": name}); the app judges it like any other.
inline constexpr char kListenCommand[] = "event:listen";

// The extension's initialisation data "(ss)": the name of the bridge's global object,
// and the origin whose top frame gets the security-key API ("" for none).
inline constexpr char kInitFormat[] = "(ss)";

// View -> every web process: the origin whose top frame gets the security-key API
// from the next document on, "(s)".
inline constexpr char kSecurityKeyOrigin[] = "kelvo:security-key-origin";
inline constexpr char kSecurityKeyOriginFormat[] = "(s)";

// The folder next to the executable that holds the extension.
inline constexpr char kExtensionFolder[] = "kelvo-web-extensions";

}  // namespace kelvo::shell::gtk::protocol
