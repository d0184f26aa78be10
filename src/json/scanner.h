#pragma once
// A grammar-only JSON scanner. It checks structure without converting numbers or
// strings, so a value we never use (1e400, a lone "\udc00") cannot spoil a record,
// and it walks nesting with a heap stack, so no depth can exhaust the thread's stack.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::json {

inline constexpr std::size_t kUnboundedDepth = SIZE_MAX;

// True when `text` is exactly one value of the JSON grammar (RFC 8259), with only
// JSON whitespace around it, and no more than `max_depth` arrays and objects nested
// inside each other. Bytes of 0x80 and above inside strings are not checked here.
bool is_well_formed(std::string_view text, std::size_t max_depth = kUnboundedDepth);

// The top level of a JSON text, read one level deep. Member values are the raw
// text of each value, already checked against the grammar but not converted.
struct TopLevel {
  enum class Kind { object, array, other };
  struct Member {
    std::optional<std::string> key;  // nothing when the key does not decode (lone surrogate)
    std::string_view value;
  };
  Kind kind = Kind::other;
  std::vector<Member> members;          // objects, in order, duplicates kept
  std::vector<std::string_view> elements;  // arrays
};

// Nothing when `text` is not one well-formed JSON value with only whitespace around.
std::optional<TopLevel> scan_top_level(std::string_view text);

// Decodes a raw string literal (quotes included) to UTF-8. Nothing when `literal`
// is not a string, holds an escape of an unpaired surrogate, or is not UTF-8.
std::optional<std::string> decode_string(std::string_view literal);

}  // namespace kelvo::json
