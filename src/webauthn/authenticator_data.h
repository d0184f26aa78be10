#pragma once
// Authenticator data as a key returns it: the fixed header, the attested credential
// (after a registration) and the extension outputs.

#include "webauthn/bytes.h"
#include "webauthn/cbor.h"

#include <optional>

namespace kelvo::webauthn {

inline constexpr std::uint8_t kFlagAttestedCredential = 0x40;
inline constexpr std::uint8_t kFlagExtensions = 0x80;
inline constexpr std::size_t kAaguidOffset = 37;
inline constexpr std::size_t kAaguidBytes = 16;

struct AttestedCredential {
  Bytes aaguid;
  Bytes credential_id;
  cbor::Value public_key;  // COSE_Key
};

struct AuthenticatorData {
  Bytes rp_id_hash;
  std::uint8_t flags = 0;
  std::uint32_t sign_count = 0;
  std::optional<AttestedCredential> credential;
  std::optional<cbor::Value> extensions;
};

// Nothing when the bytes do not hold exactly what the flags announce.
std::optional<AuthenticatorData> parse_authenticator_data(std::span<const std::uint8_t> bytes);

}  // namespace kelvo::webauthn
