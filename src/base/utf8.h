#pragma once

#include <cstddef>
#include <string_view>

namespace kelvo {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the code point starting at `index` and advances past it; -1 when ill-formed.
char32_t next_code_point(std::string_view text, std::size_t& index);

// Decodes the code point ending at `index` (not before `start`) and moves back over it.
char32_t previous_code_point(std::string_view text, std::size_t start, std::size_t& index);

inline constexpr char32_t kInvalidCodePoint = static_cast<char32_t>(-1);

}  // namespace kelvo
