/*
 * Percent-encodes bytes by the URL Standard's encode sets and decodes percent-escapes. A
 * compile-time table holds one bit per set for each of the 256 byte values. bit_of turns an
 * EncodeSet into its bit, and a byte is encoded exactly when table & bit is non-zero.
 * percent_decode and escape_stray_percent_signs both use hex_value to spot a '%' followed by two
 * hex digits.
 */
#include "url/percent_encode.h"

#include "url/url.h"

#include <array>
#include <cstdint>

namespace kelvo::url::detail {
namespace {

// One bit per set, per byte value; built once at compile time.
enum : std::uint8_t {
  kBitC0 = 1U << 0U,
  kBitFragment = 1U << 1U,
  kBitQuery = 1U << 2U,
  kBitSpecialQuery = 1U << 3U,
  kBitPath = 1U << 4U,
  kBitUserinfo = 1U << 5U,
  kBitComponent = 1U << 6U,
};

constexpr std::array<std::uint8_t, 256> build_table() {
  std::array<std::uint8_t, 256> t{};
  constexpr std::uint8_t kAll = kBitC0 | kBitFragment | kBitQuery | kBitSpecialQuery | kBitPath |
                                kBitUserinfo | kBitComponent;
  for (unsigned c = 0; c < 256; ++c) {
    // Controls below 0x20, 0x7F and every byte above it are in all seven sets, so each non-ASCII
    // UTF-8 byte is always encoded.
    if (c < 0x20 || c > 0x7E) t[c] = kAll;
  }
  auto add = [&t](std::string_view chars, std::uint8_t bits) {
    for (char ch : chars) t[static_cast<unsigned char>(ch)] |= bits;
  };
  // The sets nest: each mask names a set together with every set built on it, so a character added
  // to the query set also lands in the special-query, path, userinfo and component sets.
  constexpr std::uint8_t kFromQuery = kBitQuery | kBitSpecialQuery | kBitPath | kBitUserinfo | kBitComponent;
  constexpr std::uint8_t kFromPath = kBitPath | kBitUserinfo | kBitComponent;
  constexpr std::uint8_t kFromUserinfo = kBitUserinfo | kBitComponent;
  // '`' goes into the fragment set here but not into the query set, so it stays literal in a query
  // and becomes %60 in a fragment.
  add(" \"<>`", kBitFragment);
  add(" \"#<>", kFromQuery);
  add("'", kBitSpecialQuery);
  add("?^`{}", kFromPath);
  add("/:;=@[\\]|", kFromUserinfo);
  add("$%&+,", kBitComponent);
  return t;
}

constexpr std::array<std::uint8_t, 256> kTable = build_table();

constexpr std::uint8_t bit_of(EncodeSet set) {
  switch (set) {
    case EncodeSet::kC0Control: return kBitC0;
    case EncodeSet::kFragment: return kBitFragment;
    case EncodeSet::kQuery: return kBitQuery;
    case EncodeSet::kSpecialQuery: return kBitSpecialQuery;
    case EncodeSet::kPath: return kBitPath;
    case EncodeSet::kUserinfo: return kBitUserinfo;
    case EncodeSet::kComponent: return kBitComponent;
  }
  return kBitC0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) { return (kTable[c] & bit_of(set)) != 0; }

void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if ((kTable[c] & bit_of(set)) == 0) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // High nibble, then low nibble, in uppercase hex: byte 0xE9 becomes "%E9".
  out += kHex[c >> 4U];
  out += kHex[c & 0xFU];
}

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set) {
  for (char ch : input) append_percent_encoded(out, static_cast<unsigned char>(ch), set);
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Two characters must follow the '%': "%41" gives 'A', while a trailing "%4" or "%zz" is
    // copied unchanged.
    if (input[i] == '%' && i + 2 < input.size()) {
      int hi = hex_value(input[i + 1]);
      int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

}  // namespace kelvo::url::detail

namespace kelvo::url {

std::string escape_stray_percent_signs(std::string_view href) {
  std::string out;
  out.reserve(href.size());
  for (std::size_t i = 0; i < href.size(); ++i) {
    out += href[i];
    // escape is true when two hex digits follow, and only a '%' without them gets "25" after it:
    // "100%" becomes "100%25", while "%41" stays as it is.
    const bool escape = i + 2 < href.size() && detail::hex_value(href[i + 1]) >= 0 && detail::hex_value(href[i + 2]) >= 0;
    if (href[i] == '%' && !escape) out += "25";
  }
  return out;
}

}  // namespace kelvo::url
