#pragma once
// Random (version 4) UUIDs for request nonces.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvo::presence {

using UuidBytes = std::array<std::uint8_t, 16>;

// Stamps the version (4) and variant (10xx) bits on 16 random bytes and writes
// the 36-character lower-case hyphenated form.
std::string format_uuid_v4(UuidBytes bytes);

// A new version-4 UUID from the operating system's entropy source; nothing if
// the source cannot be read.
std::optional<std::string> random_uuid_v4();

}  // namespace kelvo::presence
