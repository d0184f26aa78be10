/*
 * Builds version-4 UUIDs: random bytes from fill_random, then format_uuid_v4 stamps the version
 * and variant bits and hex-encodes them.
 */
#include "presence/uuid.h"

#include "base/random.h"

#include <cstddef>

namespace kelvo::presence {

std::string format_uuid_v4(UuidBytes bytes) {
  // 0xff here becomes 0x4f, and 0xff at byte 8 becomes 0xbf.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0fU) | 0x40U);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3fU) | 0x80U);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4U];
    out += kHex[bytes[i] & 0x0fU];
  }
  return out;
}

std::optional<std::string> random_uuid_v4() {
  UuidBytes bytes{};
  if (!fill_random(bytes)) return std::nullopt;
  return format_uuid_v4(bytes);
}

}  // namespace kelvo::presence
