/*
 * Turns a page's WebAuthn options into a security-key request, and turns the key's outcome back
 * into the page's JSON answer. prepare_create and prepare_get read and check the options, resolve
 * the relying party id from the caller, and build the client data JSON. The SHA-256 hash of that
 * JSON goes into the request. Each returns a PreparedCeremony that carries the request plus
 * whatever the answer will need later. After the shell runs that request, encode_outcome takes the
 * same PreparedCeremony with its outcome. It turns a non-ok status into a failure text and
 * otherwise dispatches on request.kind to the registration or assertion encoder.
 */
#include "webauthn/ceremony.h"

#include "webauthn/authenticator_data.h"
#include "webauthn/cbor.h"
#include "webauthn/errors.h"
#include "webauthn/public_key.h"

#include <algorithm>
#include <cstring>

namespace kelvo::webauthn {
namespace {

using json::Json;

// CCDToString: only '"', '\' and controls are escaped, controls as lower-case \u00xx.
void append_ccd_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Every byte at or above 0x20 except the quote and backslash is copied unchanged, so 0x7f and
  // multi-byte UTF-8 sequences pass through unescaped.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4U];
      out += kHex[byte & 0xFU];
    } else {
      out += c;
    }
  }
  out += '"';
}

// With no timeout given, the default of 300000 ms applies; otherwise the value is clamped to
// 10000..600000, so 5000 becomes 10000 and 900000 becomes 600000.
std::uint32_t effective_timeout(const std::optional<std::uint32_t>& asked) {
  if (!asked) return kDefaultTimeoutMs;
  return std::clamp(*asked, kMinTimeoutMs, kMaxTimeoutMs);
}

// Copies at most 32 bytes: a shorter input leaves trailing zeros and a longer one is truncated;
// every caller here passes a SHA-256 digest.
std::array<std::uint8_t, 32> to_array(const Bytes& digest) {
  std::array<std::uint8_t, 32> out{};
  std::copy_n(digest.begin(), std::min(digest.size(), out.size()), out.begin());
  return out;
}

// ok, not_allowed and error share the generic NotAllowedError text after the switch;
// encode_outcome never passes ok.
Error outcome_failure(shell::SecurityKeyStatus status) {
  using shell::SecurityKeyStatus;
  switch (status) {
    case SecurityKeyStatus::invalid_state:
      return failure(kInvalidStateError, "The security key already holds a credential for this account");
    case SecurityKeyStatus::not_supported:
      return failure(kNotSupportedError, "The security key supports none of the requested algorithms");
    case SecurityKeyStatus::timed_out:
      return failure(kNotAllowedError, "The operation timed out");
    case SecurityKeyStatus::cancelled:
      return failure(kNotAllowedError, "The operation was cancelled");
    case SecurityKeyStatus::pin_blocked:
      return failure(kNotAllowedError, "The security key's PIN was not accepted");
    case SecurityKeyStatus::ok:
    case SecurityKeyStatus::not_allowed:
    case SecurityKeyStatus::error:
      break;
  }
  return failure(kNotAllowedError, "The operation either timed out or was not allowed");
}

Error malformed_answer() { return failure(kNotAllowedError, "The security key gave a malformed answer"); }

// Registration needs attested credential data in the authenticator data; without it the answer is
// malformed.
Result<Json> encode_registration(const PreparedCeremony& ceremony, const shell::SecurityKeyOutcome& outcome) {
  std::optional<AuthenticatorData> parsed = parse_authenticator_data(outcome.authenticator_data);
  if (!parsed || !parsed->credential) return malformed_answer();
  const AttestedCredential& credential = *parsed->credential;

  Bytes authenticator_data = outcome.authenticator_data;
  cbor::Value statement = cbor::Map{};
  std::string format = "none";
  // For "none", the AAGUID is zeroed in the local copy, and that zeroed copy goes into both
  // attestationObject and authenticatorData, so the two stay byte-identical.
  if (ceremony.attestation == Attestation::none) {
    // As browsers answer "none": no statement, and nothing that names the key's model.
    std::fill_n(authenticator_data.begin() + static_cast<std::ptrdiff_t>(kAaguidOffset), kAaguidBytes, std::uint8_t{0});
  } else {
    // Any other conveyance forwards the key's own statement, which must decode as a CBOR map with
    // a non-empty format name.
    std::optional<cbor::Value> given = cbor::decode(outcome.attestation_statement);
    if (!given || given->map() == nullptr || outcome.attestation_format.empty()) return malformed_answer();
    statement = std::move(*given);
    format = outcome.attestation_format;
  }
  const Bytes attestation_object = cbor::encode(cbor::Map{
      {"fmt", format},
      {"attStmt", std::move(statement)},
      {"authData", authenticator_data},
  });

  // COSE key label 3 holds the algorithm; a missing or non-integer value makes the answer
  // malformed.
  const cbor::Value* alg_value = credential.public_key.find(3);
  const std::int64_t* alg = alg_value != nullptr ? alg_value->integer() : nullptr;
  if (alg == nullptr) return malformed_answer();
  // A key that cannot be expressed as SubjectPublicKeyInfo is not a failure; publicKey is then
  // JSON null.
  std::optional<Bytes> public_key = subject_public_key_info(credential.public_key);

  Json response = {
      {"clientDataJSON", base64url(as_bytes(ceremony.client_data_json))},
      {"attestationObject", base64url(attestation_object)},
      {"authenticatorData", base64url(authenticator_data)},
      {"publicKey", public_key ? Json(base64url(*public_key)) : Json(nullptr)},
      {"publicKeyAlgorithm", *alg},
      {"transports", Json::array({"usb"})},
  };
  // clientExtensionResults is always an object, empty when no extension was asked for.
  Json extensions = Json::object();
  if (ceremony.cred_props) extensions["credProps"] = {{"rk", outcome.discoverable}};
  if (ceremony.prf) {
    // enabled is true only when the authenticator data's extensions hold hmac-secret as boolean
    // true; absent, non-boolean or false all give false.
    const cbor::Value* hmac = parsed->extensions ? parsed->extensions->find("hmac-secret") : nullptr;
    const bool enabled = hmac != nullptr && hmac->boolean() != nullptr && *hmac->boolean();
    extensions["prf"] = {{"enabled", enabled}};
  }
  // id and rawId carry the same base64url string.
  const std::string id = base64url(credential.credential_id);
  return Json{
      {"id", id},
      {"rawId", id},
      {"type", "public-key"},
      {"authenticatorAttachment", "cross-platform"},
      {"response", std::move(response)},
      {"clientExtensionResults", std::move(extensions)},
  };
}

Result<Json> encode_assertion(const PreparedCeremony& ceremony, const shell::SecurityKeyOutcome& outcome) {
  // Authenticator data must parse and a signature must be present before anything is encoded.
  if (!parse_authenticator_data(outcome.authenticator_data) || outcome.signature.empty()) return malformed_answer();
  Bytes credential_id = outcome.credential_id;
  // A key that names no credential used the only one it was offered.
  if (credential_id.empty() && ceremony.allow_credentials.size() == 1) credential_id = ceremony.allow_credentials[0];
  // An empty credential id with zero or several allowed credentials cannot be resolved.
  if (credential_id.empty()) return malformed_answer();
  Json response = {
      {"clientDataJSON", base64url(as_bytes(ceremony.client_data_json))},
      {"authenticatorData", base64url(outcome.authenticator_data)},
      {"signature", base64url(outcome.signature)},
      {"userHandle", outcome.user_handle.empty() ? Json(nullptr) : Json(base64url(outcome.user_handle))},
  };
  Json extensions = Json::object();
  if (ceremony.prf) {
    Json prf = Json::object();
    const Bytes& output = outcome.hmac_secret;
    // Only 32 or 64 bytes count as output: 64 bytes split into first (bytes 0-31) and second
    // (32-63), while 48 bytes gives prf as an empty object with no results.
    if (output.size() == 32 || output.size() == 64) {
      Json results = {{"first", base64url(std::span(output).first(32))}};
      if (output.size() == 64) results["second"] = base64url(std::span(output).subspan(32));
      prf["results"] = std::move(results);
    }
    extensions["prf"] = std::move(prf);
  }
  const std::string id = base64url(credential_id);
  return Json{
      {"id", id},
      {"rawId", id},
      {"type", "public-key"},
      {"authenticatorAttachment", "cross-platform"},
      {"response", std::move(response)},
      {"clientExtensionResults", std::move(extensions)},
  };
}

}  // namespace

// Built by hand so member order and escaping are fixed, since the key signs over this string's
// hash; the challenge is base64url-encoded and then quoted.
std::string client_data_json(std::string_view type, std::span<const std::uint8_t> challenge, std::string_view origin) {
  std::string out = "{\"type\":";
  append_ccd_string(out, type);
  out += ",\"challenge\":";
  append_ccd_string(out, base64url(challenge));
  out += ",\"origin\":";
  append_ccd_string(out, origin);
  out += ",\"crossOrigin\":false}";
  return out;
}

std::array<std::uint8_t, 32> prf_salt(std::span<const std::uint8_t> input) {
  static constexpr char kLabel[] = "WebAuthn PRF";
  // sizeof counts the terminating NUL, so the message is the 12 label bytes, a 0x00, then the
  // input; an empty input hashes 13 bytes.
  Bytes message(kLabel, kLabel + sizeof(kLabel));  // the label and its terminating 0x00
  message.insert(message.end(), input.begin(), input.end());
  return to_array(sha256(message));
}

// Errors from reading the options or from resolving the relying party id are passed on unchanged.
Result<PreparedCeremony> prepare_create(const CallerOrigin& caller, const Json& options_json) {
  Result<CreationOptions> read = read_creation_options(options_json);
  if (!read) return Error{read.error()};
  CreationOptions& options = read.value();
  Result<std::string> rp_id = relying_party_id(caller, options.rp_id);
  if (!rp_id) return Error{rp_id.error()};

  PreparedCeremony ceremony;
  shell::SecurityKeyRequest& request = ceremony.request;
  request.kind = shell::SecurityKeyCeremony::make_credential;
  request.rp_id = std::move(rp_id).value();
  request.rp_name = std::move(options.rp_name);
  request.user = std::move(options.user);
  // An empty list means the standard's defaults, ES256 then RS256.
  const std::vector<std::int64_t> asked =
      options.algorithms_listed ? options.algorithms : std::vector<std::int64_t>{kEs256, kRs256};
  // Keeps first-seen order while dropping unsupported and repeated values: [A, X, A, B] with X
  // unsupported gives [A, B].
  for (const std::int64_t alg : asked) {
    if (is_supported_algorithm(alg) && std::find(request.algorithms.begin(), request.algorithms.end(), alg) ==
                                           request.algorithms.end()) {
      request.algorithms.push_back(alg);
    }
  }
  // Checked before platform attachment, so unsupported algorithms are reported ahead of a platform
  // request.
  if (request.algorithms.empty()) return failure(kNotSupportedError, "None of the requested algorithms is supported");
  if (options.platform_attachment) return failure(kNotAllowedError, "There is no platform authenticator");
  request.exclude_credentials = std::move(options.exclude_credentials);
  request.resident_key = options.resident_key;
  request.user_verification = options.user_verification;
  request.hmac_secret_create = options.prf;
  request.timeout_ms = effective_timeout(options.timeout_ms);

  // The same string is hashed into the request and later returned as clientDataJSON, so the signed
  // hash matches what the page receives.
  ceremony.client_data_json = client_data_json("webauthn.create", options.challenge, caller.origin);
  request.client_data_hash = to_array(sha256(as_bytes(ceremony.client_data_json)));
  ceremony.attestation = options.attestation;
  ceremony.cred_props = options.cred_props;
  ceremony.prf = options.prf;
  return ceremony;
}

Result<PreparedCeremony> prepare_get(const CallerOrigin& caller, const Json& options_json) {
  Result<RequestOptions> read = read_request_options(options_json);
  if (!read) return Error{read.error()};
  RequestOptions& options = read.value();
  Result<std::string> rp_id = relying_party_id(caller, options.rp_id);
  if (!rp_id) return Error{rp_id.error()};

  PreparedCeremony ceremony;
  shell::SecurityKeyRequest& request = ceremony.request;
  request.kind = shell::SecurityKeyCeremony::get_assertion;
  request.rp_id = std::move(rp_id).value();
  request.allow_credentials = options.allow_credentials;
  request.user_verification = options.user_verification;
  request.timeout_ms = effective_timeout(options.timeout_ms);

  // One salt pair per request reaches the key: a per-credential input counts when
  // the only credential offered is its own, the general one otherwise.
  const PrfInputs* inputs = options.prf_eval ? &*options.prf_eval : nullptr;
  if (options.allow_credentials.size() == 1) {
    for (const auto& [id, by_credential] : options.prf_eval_by_credential) {
      if (id == options.allow_credentials[0]) inputs = &by_credential;
    }
  }
  // No inputs means no salts are sent; salt2 is set only when a second input was given.
  if (inputs != nullptr) {
    request.hmac_salt1 = prf_salt(inputs->first);
    if (inputs->second) request.hmac_salt2 = prf_salt(*inputs->second);
  }

  ceremony.client_data_json = client_data_json("webauthn.get", options.challenge, caller.origin);
  request.client_data_hash = to_array(sha256(as_bytes(ceremony.client_data_json)));
  ceremony.prf = options.prf;
  // Moved only after the request's copy was taken; encode_assertion uses this list to name the
  // credential when the key does not.
  ceremony.allow_credentials = std::move(options.allow_credentials);
  return ceremony;
}

Result<Json> encode_outcome(const PreparedCeremony& ceremony, const shell::SecurityKeyOutcome& outcome) {
  // Status is checked first, so the encoders only ever see ok outcomes.
  if (outcome.status != shell::SecurityKeyStatus::ok) return outcome_failure(outcome.status);
  if (ceremony.request.kind == shell::SecurityKeyCeremony::make_credential) {
    return encode_registration(ceremony, outcome);
  }
  return encode_assertion(ceremony, outcome);
}

}  // namespace kelvo::webauthn
