/*
 * Checks the version 4 UUID helpers: format_uuid_v4 turns 16 bytes into dashed text while forcing
 * the version and variant bits, and random_uuid_v4 yields well-formed, distinct values.
 */
#include "presence/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace kelvo::presence {
namespace {

const std::regex kVersion4(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

TEST(Uuid, FormatStampsVersionAndVariant) {
  struct Case {
    UuidBytes bytes;
    const char* expected;
  };
  // Byte 6 keeps its low nibble under a 4, and byte 8 keeps its low six bits under the bits 10.
  // For example 0xcd becomes 4d, 0x01 becomes 81 and 0xff becomes bf.
  const Case cases[] = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef},
       "01234567-89ab-4def-8123-456789abcdef"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_uuid_v4(c.bytes), c.expected);
  }
}

TEST(Uuid, RandomUuidsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto uuid = random_uuid_v4();
    ASSERT_TRUE(uuid.has_value());
    EXPECT_TRUE(std::regex_match(*uuid, kVersion4)) << *uuid;
    seen.insert(*uuid);
  }
  // Any repeat among the 64 draws would shrink the set.
  EXPECT_EQ(seen.size(), 64U);
}

}  // namespace
}  // namespace kelvo::presence
