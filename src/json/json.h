#pragma once
// Strict JSON reading and the two writers the app needs, over nlohmann-json.
// Objects keep their members in ascending byte order of their names (std::map with
// char_traits<char>, which compares as unsigned char), so compact output is canonical.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::json {

using Json = nlohmann::json;

// One parsed JSON text together with the member names of its top-level object in
// the order they occurred (duplicates included: the value keeps the last one).
struct Document {
  Json value;
  std::vector<std::string> top_level_keys;

  // How often `key` occurred as a member of the top-level object.
  [[nodiscard]] std::size_t occurrences(std::string_view key) const;
};

// Bounds on text that comes from outside (page arguments, a peer's frames). Beyond
// them parsing fails; within them the library's recursive copy of a tree stays far
// from the stack's end.
struct Limits {
  std::size_t max_depth = 128;        // arrays and objects nested inside each other
  std::size_t max_bytes = 1U << 20U;  // the whole text
};

// Parses exactly one JSON value: JSON whitespace may surround it, nothing else.
// Fails on invalid JSON (a NUL byte anywhere included), on text that is not valid
// UTF-8 and on text beyond `limits`; the structure is checked without recursion
// before any tree is built.
std::optional<Document> parse_document(std::string_view text, const Limits& limits = {});

// The reader's wording for a value, as used in type errors:
// `string "yes"`, "integer `5`", "floating point `1.5`", "boolean `true`", "null",
// "sequence", "map".
std::string describe(const Json& value);

// "invalid type: <describe(value)>, expected <expected>".
std::string invalid_type(const Json& value, std::string_view expected);

// Compact JSON, no whitespace, members in ascending byte order, non-ASCII unescaped.
std::string write_compact(const Json& value);

// A JSON string literal: `"` and `\` escaped, \b \t \n \f \r, other controls as
// \u00xx (lower-case hex), everything else (including "/" and non-ASCII) as is.
std::string quote(std::string_view text);

}  // namespace kelvo::json
