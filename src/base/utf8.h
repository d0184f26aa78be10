#pragma once
// UTF-8 as the Unicode Standard defines well-formed sequences: no overlongs, no
// surrogates, nothing past U+10FFFF. The one validator every part of the app uses.

#include <cstddef>
#include <string_view>

namespace kelvo {

// The length (1 to 4) of the well-formed sequence starting at text[index], or 0 when
// the bytes there are ill-formed or cut short.
std::size_t utf8_sequence_length(std::string_view text, std::size_t index);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Decodes the code point starting at `index` and advances past it; kInvalidCodePoint
// (advancing past the ill-formed part) when ill-formed.
char32_t next_code_point(std::string_view text, std::size_t& index);

// Decodes the code point ending at `index` (not before `start`) and moves back over it.
char32_t previous_code_point(std::string_view text, std::size_t start, std::size_t& index);

inline constexpr char32_t kInvalidCodePoint = static_cast<char32_t>(-1);

}  // namespace kelvo
