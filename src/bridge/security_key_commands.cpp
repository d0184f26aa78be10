/*
 * Decides which pages may use the security-key commands, runs one WebAuthn ceremony at a time
 * through the shell, and turns its outcome into the page's answer. security_key_caller returns the
 * frame URL, which start_security_key_ceremony parses again into a caller origin. A shared
 * SecurityKeyCeremonies record is read and written both by the start call and by the shell's
 * completion callback.
 */
#include "bridge/security_key_commands.h"

#include "webauthn/caller_origin.h"
#include "webauthn/ceremony.h"
#include "webauthn/errors.h"

#include <utility>

namespace kelvo::bridge {

namespace {
// Every refusal in security_key_caller uses this one text, whichever check failed.
Error not_allowed(std::string_view command) {
  return Error{"Command " + std::string(command) + " not allowed by the app's permissions"};
}
}  // namespace

Result<std::string> security_key_caller(const setup::AppState& state, const shell::Caller& caller,
                                        std::string_view command) {
  if (caller.packaged || !caller.top_frame || !caller.is_main_webview ||
      caller.window_label != shell::kMainWindowLabel) {
    return not_allowed(command);
  }
  Result<webauthn::CallerOrigin> origin = webauthn::caller_origin(caller.frame_url);
  const std::optional<std::string> server = state.server_origin();
  // A frame URL that does not parse refuses, and so does an app with no server origin yet. Only
  // origins are compared, so any path on the server passes, and the full frame URL, not the
  // origin, is what the caller gets back.
  if (!origin || !server || origin.value().origin != *server) return not_allowed(command);
  return caller.frame_url;
}

void start_security_key_ceremony(shell::Shell& shell, const std::shared_ptr<SecurityKeyCeremonies>& ceremonies,
                                 std::string_view origin_url, const json::Json& options, bool create,
                                 shell::AnswerCallback done) {
  Result<webauthn::CallerOrigin> caller = webauthn::caller_origin(origin_url);
  if (!caller) {
    done(Error{caller.error()});
    return;
  }
  // The options' own errors come first, as the engine's bindings would throw them.
  Result<webauthn::PreparedCeremony> prepared =
      create ? webauthn::prepare_create(caller.value(), options) : webauthn::prepare_get(caller.value(), options);
  if (!prepared) {
    done(Error{prepared.error()});
    return;
  }
  // Focus is checked after the options, so bad options report their own error even in an unfocused
  // window.
  if (!shell.is_focused(shell::kMainWindowLabel)) {
    done(webauthn::failure(webauthn::kNotAllowedError, "The window is not focused"));
    return;
  }
  if (ceremonies->in_flight) {
    done(webauthn::failure(webauthn::kNotAllowedError, "A security-key request is already in progress"));
    return;
  }
  // The flag is set before the shell is called, so a second start while this ceremony runs is
  // refused. The new number is captured by the callback.
  ceremonies->in_flight = true;
  const std::uint64_t id = ++ceremonies->current;
  // The request is copied out because `prepared` is moved into the callback, which still needs it
  // to encode the outcome.
  shell::SecurityKeyRequest request = prepared.value().request;
  shell.run_security_key_ceremony(
      std::move(request), [ceremonies, id, prepared = std::move(prepared).value(),
                           done = std::move(done)](const shell::SecurityKeyOutcome& outcome) {
        // Only the callback of the newest ceremony clears the flag.
        if (ceremonies->current == id) ceremonies->in_flight = false;
        Result<json::Json> answer = webauthn::encode_outcome(prepared, outcome);
        if (!answer) {
          done(Error{answer.error()});
          return;
        }
        done(json::write_compact(answer.value()));
      });
}

void cancel_security_key_ceremony(shell::Shell& shell, const SecurityKeyCeremonies& ceremonies) {
  // The cancelled ceremony still answers through its own callback in start_security_key_ceremony,
  // and that callback clears in_flight.
  if (ceremonies.in_flight) shell.cancel_security_key_ceremony();
}

}  // namespace kelvo::bridge
