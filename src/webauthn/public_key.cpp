/*
 * Turns a credential's COSE public key into the DER SubjectPublicKeyInfo that getPublicKey() gives
 * the page. subject_public_key_info branches on the key type, checks the members that type needs
 * and their sizes, then hands an algorithm identifier built from the OID constants, and the key
 * bits, to spki. spki wraps both with der into nested SEQUENCEs. A missing member, a wrong size,
 * or an unknown type or curve gives no result at all rather than a partial encoding.
 */
#include "webauthn/public_key.h"

#include <initializer_list>

namespace kelvo::webauthn {
namespace {

// DER object identifiers, tag and length included.
const Bytes kEcPublicKey = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const Bytes kP256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Bytes kP384 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
const Bytes kEd25519 = {0x06, 0x03, 0x2B, 0x65, 0x70};
const Bytes kRsaEncryption = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kDerNull = {0x05, 0x00};

// Encodes one tag-length-value. A length under 0x80 takes one byte. A longer one takes 0x80 plus
// the count of big-endian length bytes, then those bytes: 300 bytes of content gives 0x82 0x01
// 0x2C.
Bytes der(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    Bytes length;
    // Takes the low byte first and inserts each byte at the front, so the result is big-endian
    // with no leading zero byte.
    for (std::size_t rest = n; rest != 0; rest >>= 8U) length.insert(length.begin(), static_cast<std::uint8_t>(rest & 0xFFU));
    out.push_back(static_cast<std::uint8_t>(0x80U | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes concat(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* part : parts) out.insert(out.end(), part->begin(), part->end());
  return out;
}

// An unsigned big-endian number as a DER INTEGER: no leading zeros but one that keeps it positive.
Bytes der_unsigned(const Bytes& magnitude) {
  // Example: {0x00, 0x00, 0x80} skips two zeros (the last byte always stays), leaving {0x80}. Its
  // set top bit brings back one 0x00, giving INTEGER 00 80.
  std::size_t start = 0;
  while (start + 1 < magnitude.size() && magnitude[start] == 0) ++start;
  Bytes content(magnitude.begin() + static_cast<std::ptrdiff_t>(start), magnitude.end());
  if (content.empty() || (content[0] & 0x80U) != 0) content.insert(content.begin(), 0);
  return der(0x02, content);
}

Bytes spki(const Bytes& algorithm, const Bytes& key_bits) {
  Bytes bits{0x00};  // no unused bits
  bits.insert(bits.end(), key_bits.begin(), key_bits.end());
  const Bytes algorithm_sequence = der(0x30, algorithm);
  const Bytes bit_string = der(0x03, bits);
  return der(0x30, concat({&algorithm_sequence, &bit_string}));
}

// Null when the label is absent; otherwise whatever the value's bytes() accessor yields.
const Bytes* member_bytes(const cbor::Value& key, std::int64_t label) {
  const cbor::Value* value = key.find(label);
  return value != nullptr ? value->bytes() : nullptr;
}

}  // namespace

bool is_supported_algorithm(std::int64_t alg) { return alg == kEs256 || alg == kEdDsa || alg == kEs384 || alg == kRs256; }

std::optional<Bytes> subject_public_key_info(const cbor::Value& cose_key) {
  const cbor::Value* kty_value = cose_key.find(1);
  const std::int64_t* kty = kty_value != nullptr ? kty_value->integer() : nullptr;
  if (kty == nullptr) return std::nullopt;
  if (*kty == 2) {  // EC2
    const cbor::Value* crv_value = cose_key.find(-1);
    const std::int64_t* crv = crv_value != nullptr ? crv_value->integer() : nullptr;
    const Bytes* x = member_bytes(cose_key, -2);
    const Bytes* y = member_bytes(cose_key, -3);
    if (crv == nullptr || x == nullptr || y == nullptr) return std::nullopt;
    // Curve 1 takes 32-byte coordinates and kP256, curve 2 takes 48 and kP384; any other curve
    // gets size 0 and is refused.
    const std::size_t size = *crv == 1 ? std::size_t{32} : *crv == 2 ? std::size_t{48} : std::size_t{0};
    if (size == 0 || x->size() != size || y->size() != size) return std::nullopt;
    // The key bits are this one prefix byte followed by x and y, the uncompressed point form.
    const Bytes point_prefix{0x04};
    return spki(concat({&kEcPublicKey, *crv == 1 ? &kP256 : &kP384}), concat({&point_prefix, x, y}));
  }
  if (*kty == 1) {  // OKP
    const cbor::Value* crv_value = cose_key.find(-1);
    const std::int64_t* crv = crv_value != nullptr ? crv_value->integer() : nullptr;
    const Bytes* x = member_bytes(cose_key, -2);
    // Only curve 6 with a 32-byte x is accepted, and x goes into the BIT STRING as it is.
    if (crv == nullptr || *crv != 6 || x == nullptr || x->size() != 32) return std::nullopt;
    return spki(kEd25519, *x);
  }
  if (*kty == 3) {  // RSA
    const Bytes* n = member_bytes(cose_key, -1);
    const Bytes* e = member_bytes(cose_key, -2);
    if (n == nullptr || e == nullptr || n->empty() || e->empty()) return std::nullopt;
    const Bytes modulus = der_unsigned(*n);
    const Bytes exponent = der_unsigned(*e);
    // The key bits are a SEQUENCE of the modulus and exponent INTEGERs, and the algorithm
    // identifier carries a NULL parameter after the OID.
    return spki(concat({&kRsaEncryption, &kDerNull}), der(0x30, concat({&modulus, &exponent})));
  }
  return std::nullopt;
}

}  // namespace kelvo::webauthn
