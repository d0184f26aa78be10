#pragma once
// Byte strings and their base64url form (RFC 4648 section 5, no padding), the way
// the page and the key's answers travel through JSON.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::webauthn {

using Bytes = std::vector<std::uint8_t>;

std::string base64url(std::span<const std::uint8_t> bytes);
// Accepts the unpadded form only, with no whitespace; trailing bits must be zero.
std::optional<Bytes> from_base64url(std::string_view text);

// SHA-256 of `bytes`.
Bytes sha256(std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kelvo::webauthn
