/*
 * Pins is_valid_utf8 to well-formed UTF-8 only, with overlongs, surrogates, values above U+10FFFF,
 * bad lead bytes and cut-short sequences rejected. It also checks that utf8_sequence_length gives
 * the byte count of the sequence starting at an offset, or 0 when no sequence starts there.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo {
namespace {

TEST(Utf8, WellFormedSequencesOnly) {
  struct Row {
    const char* name;
    std::string text;
    bool valid;
  };
  const Row table[] = {
      {"empty", "", true},
      {"ASCII with NUL", std::string("a\0b", 3), true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x80\xA6", true},
      {"four bytes, last code point", "\xF4\x8F\xBF\xBF", true},
      {"lone continuation", "\x80", false},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"cut short at the end", "ok\xE2\x80", false},
      {"continuation missing mid-text", "\xE2\x80x", false},
  };
  for (const Row& row : table) EXPECT_EQ(is_valid_utf8(row.text), row.valid) << row.name;
}

TEST(Utf8, SequenceLengthAtAPosition) {
  // Layout: 'a' at 0, a two-byte sequence at 1–2, three bytes at 3–5, four bytes at 6–9 and a lone
  // 0xFF at 10.
  const std::string text = "a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x94\x91\xFF";
  EXPECT_EQ(utf8_sequence_length(text, 0), 1U);
  EXPECT_EQ(utf8_sequence_length(text, 1), 2U);
  EXPECT_EQ(utf8_sequence_length(text, 3), 3U);
  EXPECT_EQ(utf8_sequence_length(text, 6), 4U);
  EXPECT_EQ(utf8_sequence_length(text, 10), 0U);
  // Offset 2 is the second byte of the two-byte sequence, so it cannot start one.
  EXPECT_EQ(utf8_sequence_length(text, 2), 0U);  // inside a sequence
}

}  // namespace
}  // namespace kelvo
