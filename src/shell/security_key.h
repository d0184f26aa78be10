#pragma once
// A security-key ceremony as the shell runs it: the request the app has already
// checked (rp.id, client data, options) and what the key answered. Neutral types
// only; the backend asks the keys and shows the window's prompts (insert, touch, PIN,
// account choice), and the app encodes the answer for the page.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::shell {

using Bytes = std::vector<std::uint8_t>;

enum class SecurityKeyCeremony { make_credential, get_assertion };

// The relying party's wish for a discoverable credential or for user verification.
enum class SecurityKeyPreference { discouraged, preferred, required };

struct SecurityKeyUser {
  Bytes id;  // 1 to 64 bytes
  std::string name;
  std::string display_name;
};

struct SecurityKeyRequest {
  SecurityKeyCeremony kind = SecurityKeyCeremony::make_credential;
  std::string rp_id;
  std::string rp_name;                          // make_credential only
  std::array<std::uint8_t, 32> client_data_hash{};  // SHA-256 of the client data JSON
  SecurityKeyUser user;                         // make_credential only
  std::vector<std::int64_t> algorithms;         // COSE algorithm ids, the relying party's order
  std::vector<Bytes> exclude_credentials;       // make_credential: a key holding one refuses
  std::vector<Bytes> allow_credentials;         // get_assertion: empty asks for a discoverable one
  SecurityKeyPreference resident_key = SecurityKeyPreference::discouraged;
  SecurityKeyPreference user_verification = SecurityKeyPreference::preferred;
  bool hmac_secret_create = false;  // make_credential: switch hmac-secret on for the credential
  // get_assertion: hmac-secret salts, already derived from the page's PRF inputs.
  std::optional<std::array<std::uint8_t, 32>> hmac_salt1;
  std::optional<std::array<std::uint8_t, 32>> hmac_salt2;
  std::uint32_t timeout_ms = 0;  // the whole ceremony, prompts included
};

enum class SecurityKeyStatus {
  ok,
  cancelled,      // the user cancelled a prompt, or the app cancelled the ceremony
  timed_out,      // no key answered within timeout_ms
  not_allowed,    // the key refused: no matching credential, user presence denied, ...
  pin_blocked,    // PIN (or UV) locked out, or the PIN was refused
  invalid_state,  // a key holds one of the excluded credentials
  not_supported,  // the key supports none of the algorithms, or lacks what was required
  error,          // anything else: device I/O, malformed answer
};

struct SecurityKeyOutcome {
  SecurityKeyStatus status = SecurityKeyStatus::error;
  // make_credential and get_assertion.
  Bytes credential_id;
  Bytes authenticator_data;  // raw bytes, as the key returned them (not CBOR-wrapped)
  // make_credential: the key's own attestation.
  std::string attestation_format;  // "packed", "fido-u2f", "none", ...
  Bytes attestation_statement;     // the attStmt map, CBOR-encoded
  bool discoverable = false;       // the key was asked to keep the credential (rk)
  // get_assertion: the one assertion chosen (the backend asks the user when a
  // discoverable sign-in gives several).
  Bytes signature;
  Bytes user_handle;  // empty when the key gave none
  // get_assertion with salts: the decrypted hmac-secret output, 32 or 64 bytes.
  Bytes hmac_secret;
  // For logs and tests only; never shown to the page.
  std::string detail;
};

// Called once, on the main thread.
using SecurityKeyCallback = std::function<void(SecurityKeyOutcome)>;

}  // namespace kelvo::shell
