#pragma once
// A credential's public key: the COSE key the authenticator data carries, and the
// SubjectPublicKeyInfo (DER) that getPublicKey() gives the page.

#include "webauthn/bytes.h"
#include "webauthn/cbor.h"

#include <cstdint>
#include <optional>

namespace kelvo::webauthn {

// COSE algorithm ids the security-key layer can ask a key for.
inline constexpr std::int64_t kEs256 = -7;
inline constexpr std::int64_t kEdDsa = -8;
inline constexpr std::int64_t kEs384 = -35;
inline constexpr std::int64_t kRs256 = -257;

bool is_supported_algorithm(std::int64_t alg);

// The key's SubjectPublicKeyInfo; nothing for a key type or curve it does not know.
std::optional<Bytes> subject_public_key_info(const cbor::Value& cose_key);

}  // namespace kelvo::webauthn
