#pragma once
// The page's ceremony options, read from the JSON form its script sends (every
// buffer as base64url): what the standard's dictionaries require, with bounds. A
// malformed option is a TypeError, as the engine's own bindings would throw.

#include "base/result.h"
#include "json/json.h"
#include "shell/security_key.h"
#include "webauthn/bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::webauthn {

// Bounds on what a page may ask for; beyond them the options are malformed.
inline constexpr std::size_t kMaxChallengeBytes = 1024;
inline constexpr std::size_t kMaxCredentialIdBytes = 1023;
inline constexpr std::size_t kMaxUserIdBytes = 64;
inline constexpr std::size_t kMaxCredentials = 64;  // exclude or allow list
inline constexpr std::size_t kMaxAlgorithms = 32;
inline constexpr std::size_t kMaxTextBytes = 1024;  // rp and user names, rp.id

enum class Attestation { none, indirect, direct, enterprise };

struct PrfInputs {
  Bytes first;
  std::optional<Bytes> second;
};

struct CreationOptions {
  std::optional<std::string> rp_id;
  std::string rp_name;
  shell::SecurityKeyUser user;
  Bytes challenge;
  std::vector<std::int64_t> algorithms;  // the "public-key" entries, in order; empty when none listed
  bool algorithms_listed = false;        // the page gave a non-empty list
  std::optional<std::uint32_t> timeout_ms;
  std::vector<Bytes> exclude_credentials;
  bool platform_attachment = false;  // authenticatorAttachment "platform"
  shell::SecurityKeyPreference resident_key = shell::SecurityKeyPreference::discouraged;
  shell::SecurityKeyPreference user_verification = shell::SecurityKeyPreference::preferred;
  Attestation attestation = Attestation::none;
  bool cred_props = false;
  bool prf = false;  // the prf extension was asked for
  std::optional<PrfInputs> prf_eval;
};

struct RequestOptions {
  Bytes challenge;
  std::optional<std::string> rp_id;
  std::optional<std::uint32_t> timeout_ms;
  std::vector<Bytes> allow_credentials;
  shell::SecurityKeyPreference user_verification = shell::SecurityKeyPreference::preferred;
  bool prf = false;
  std::optional<PrfInputs> prf_eval;
  std::vector<std::pair<Bytes, PrfInputs>> prf_eval_by_credential;
};

// `options` is the value of the page's `publicKey` member. Errors are failure texts
// (errors.h): TypeError for what the dictionaries refuse, SyntaxError and
// NotSupportedError where the standard names them.
Result<CreationOptions> read_creation_options(const json::Json& options);
Result<RequestOptions> read_request_options(const json::Json& options);

}  // namespace kelvo::webauthn
