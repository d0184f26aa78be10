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

bool is_valid_utf8(std::string_view text) {
  if (text.size() > INT32_MAX) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (next_code_point(text, i) == kInvalidCodePoint) return false;
  }
  return true;
}

}  // namespace kelvo
