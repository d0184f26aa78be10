#pragma once
// Percent-encode sets and percent-decoding of the URL Standard.

#include <string>
#include <string_view>

namespace kelvo::url::detail {

enum class EncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
};

// Whether byte `c` is in `set`. Every byte above 0x7E is, so encoding the UTF-8
// bytes one by one equals encoding each code point's UTF-8 form.
bool in_encode_set(unsigned char c, EncodeSet set);

// Appends `c`, percent-encoded when it is in `set`.
void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set);

// Appends every byte of `input`, percent-encoded where it is in `set`.
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set);

// "%" followed by two hex digits becomes that byte; everything else stays.
std::string percent_decode(std::string_view input);

}  // namespace kelvo::url::detail
