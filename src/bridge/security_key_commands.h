#pragma once
// The page's security-key ceremonies on the bridge: who may start one (the top frame
// of the server's own origin in the main window, while the window is shown and
// focused, one at a time), and the answer in the shape the page's script expects.

#include "bridge/permissions.h"
#include "json/json.h"
#include "setup/settings.h"
#include "shell/shell.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace kelvo::bridge {

inline constexpr char kWebauthnCreate[] = "webauthn_create";
inline constexpr char kWebauthnGet[] = "webauthn_get";
inline constexpr char kWebauthnCancel[] = "webauthn_cancel";

// The set that lets the server's own pages (never packaged ones) use security keys;
// grant_server_origin adds it next to the server set.
PermissionSet security_key_set(std::string_view origin);

// The ceremony in flight, on the main thread only.
struct SecurityKeyCeremonies {
  bool in_flight = false;
  std::uint64_t current = 0;  // numbers ceremonies, so a late answer cannot end a newer one
};

// The calling page's origin when it may use security keys; the bridge's not-allowed
// refusal otherwise (a packaged page, a subframe, another origin, another window).
Result<std::string> security_key_caller(const setup::AppState& state, const shell::Caller& caller,
                                        std::string_view command);

// Starts a create (`create`) or get ceremony for `options` (the page's `publicKey`)
// and answers once: the credential's JSON, or a failure text "<name>: <message>".
void start_security_key_ceremony(shell::Shell& shell, const std::shared_ptr<SecurityKeyCeremonies>& ceremonies,
                                 std::string_view origin_url, const json::Json& options, bool create,
                                 shell::AnswerCallback done);

// Ends the ceremony in flight, if any; it answers NotAllowedError.
void cancel_security_key_ceremony(shell::Shell& shell, const SecurityKeyCeremonies& ceremonies);

}  // namespace kelvo::bridge
