/*
 * Checks and steps through well-formed UTF-8. The two decoders pass the size_t index to ICU's
 * U8_NEXT and U8_PREV as int32 and turn ICU's negative result into kInvalidCodePoint. The
 * validator walks the text sequence by sequence with its own ranges for the lead and second bytes.
 */
#include "base/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>

// ICU's UTF-8 macros are written with C casts.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wconversion"

namespace kelvo {

namespace {
const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }
}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& index) {
  auto i = static_cast<std::int32_t>(index);
  const auto length = static_cast<std::int32_t>(text.size());
  UChar32 c;
  U8_NEXT(bytes_of(text), i, length, c);
  index = static_cast<std::size_t>(i);
  return c < 0 ? kInvalidCodePoint : static_cast<char32_t>(c);
}

char32_t previous_code_point(std::string_view text, std::size_t start, std::size_t& index) {
  auto i = static_cast<std::int32_t>(index);
  UChar32 c;
  U8_PREV(bytes_of(text), static_cast<std::int32_t>(start), i, c);
  index = static_cast<std::size_t>(i);
  return c < 0 ? kInvalidCodePoint : static_cast<char32_t>(c);
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t index) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(index);
  if (lead < 0x80) return 1;
  // The second byte's range depends on the lead: it rules out overlongs, surrogates
  // and values past U+10FFFF.
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  // C0 and C1 are not leads, since they could only start overlong two-byte forms; bytes 80 to BF
  // and F5 upward reach the last branch and give 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 needs A0 or more (below is overlong), ED at most 9F (above encodes surrogates); F0 needs
    // 90 or more, F4 at most 8F (above passes U+10FFFF). Example: E0 9F 80 gives 0.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - index < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned next = byte(index + k);
    if (next < (k == 1 ? low : 0x80U) || next > (k == 1 ? high : 0xBFU)) return 0;
  }
  return length;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace kelvo
