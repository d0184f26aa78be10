#pragma once
// One ceremony from the page's options to the page's answer: the request the
// security-key layer runs, built from the options and the caller's own origin, and
// the key's outcome encoded in the standard's JSON shape (every buffer base64url,
// as the page's toJSON() gives it back).

#include "base/result.h"
#include "json/json.h"
#include "shell/security_key.h"
#include "webauthn/bytes.h"
#include "webauthn/caller_origin.h"
#include "webauthn/options.h"

#include <span>
#include <string>
#include <string_view>

namespace kelvo::webauthn {

inline constexpr std::uint32_t kDefaultTimeoutMs = 300'000;
inline constexpr std::uint32_t kMinTimeoutMs = 10'000;
inline constexpr std::uint32_t kMaxTimeoutMs = 600'000;

struct PreparedCeremony {
  shell::SecurityKeyRequest request;
  std::string client_data_json;
  // What the answer needs besides the key's outcome.
  Attestation attestation = Attestation::none;
  bool cred_props = false;
  bool prf = false;
  std::vector<Bytes> allow_credentials;
};

// The client data JSON in the standard's serialisation: type, challenge (base64url),
// origin, crossOrigin false, in that order.
std::string client_data_json(std::string_view type, std::span<const std::uint8_t> challenge,
                             std::string_view origin);

// The hmac-secret salt for a PRF input: SHA-256("WebAuthn PRF" || 0x00 || input).
std::array<std::uint8_t, 32> prf_salt(std::span<const std::uint8_t> input);

// `options` is the page's `publicKey` member. Failures are failure texts (errors.h).
Result<PreparedCeremony> prepare_create(const CallerOrigin& caller, const json::Json& options);
Result<PreparedCeremony> prepare_get(const CallerOrigin& caller, const json::Json& options);

// The page's answer for a finished ceremony, or the failure its outcome stands for.
Result<json::Json> encode_outcome(const PreparedCeremony& ceremony, const shell::SecurityKeyOutcome& outcome);

}  // namespace kelvo::webauthn
