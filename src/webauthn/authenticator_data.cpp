/*
 * Parses the authenticator data a key returns. The fixed 37-byte header holds a 32-byte hash, a
 * flags byte and a big-endian 32-bit sign count. The flag bits decide which optional parts follow:
 * an attested credential and then an extensions map. Each CBOR part is read with decode_prefix,
 * which reports how many bytes it took, and the result is refused unless the parts fill the input
 * exactly.
 */
#include "webauthn/authenticator_data.h"

namespace kelvo::webauthn {

std::optional<AuthenticatorData> parse_authenticator_data(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kAaguidOffset) return std::nullopt;
  AuthenticatorData data;
  data.rp_id_hash.assign(bytes.begin(), bytes.begin() + 32);
  data.flags = bytes[32];
  data.sign_count = (std::uint32_t{bytes[33]} << 24U) | (std::uint32_t{bytes[34]} << 16U) |
                    (std::uint32_t{bytes[35]} << 8U) | bytes[36];
  std::size_t pos = kAaguidOffset;
  if ((data.flags & kFlagAttestedCredential) != 0) {
    // The 16-byte AAGUID and the 2-byte credential id length must both fit before either is read.
    if (bytes.size() - pos < kAaguidBytes + 2) return std::nullopt;
    AttestedCredential credential;
    credential.aaguid.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                             bytes.begin() + static_cast<std::ptrdiff_t>(pos + kAaguidBytes));
    pos += kAaguidBytes;
    // The length is big-endian: bytes 0x00 0x40 give an id of 64 bytes.
    const std::size_t id_length = (std::size_t{bytes[pos]} << 8U) | bytes[pos + 1];
    pos += 2;
    if (bytes.size() - pos < id_length) return std::nullopt;
    credential.credential_id.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(pos + id_length));
    pos += id_length;
    // A prefix decode is used here because extensions may follow the public key in the same
    // buffer.
    std::optional<cbor::Decoded> key = cbor::decode_prefix(bytes.subspan(pos));
    if (!key || key->value.map() == nullptr) return std::nullopt;
    credential.public_key = std::move(key->value);
    pos += key->consumed;
    data.credential = std::move(credential);
  }
  if ((data.flags & kFlagExtensions) != 0) {
    std::optional<cbor::Decoded> extensions = cbor::decode_prefix(bytes.subspan(pos));
    if (!extensions || extensions->value.map() == nullptr) return std::nullopt;
    data.extensions = std::move(extensions->value);
    pos += extensions->consumed;
  }
  // Trailing bytes not announced by the flags make the data invalid.
  if (pos != bytes.size()) return std::nullopt;
  return data;
}

}  // namespace kelvo::webauthn
