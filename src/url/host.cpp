/*
 * Parses a host string into its serialised form, choosing the parser by the input's shape.
 * Bracketed input goes to the IPv6 parser. An opaque host is checked for forbidden code points and
 * percent-encoded. Anything else is percent-decoded when it holds '%', converted by
 * domain_to_ascii and checked for forbidden domain code points; if its last label looks numeric,
 * it is reparsed as IPv4. The IPv4 path reads up to four dotted numbers and packs them into 32
 * bits. The IPv6 path fills eight 16-bit pieces, moves the pieces after "::" to the end, and
 * compresses the longest zero run when serialising.
 */
#include "url/host.h"

#include <array>
#include <cstdint>

#include "url/percent_encode.h"
#include "url/url.h"

namespace kelvo::url::detail {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a byte already accepted by is_ascii_hex_digit; any other byte falls into the uppercase
// branch.
unsigned hex_digit_value(char c) {
  if (is_ascii_digit(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// The IPv4 number parser. Values beyond 32 bits saturate: any of them fails later.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part, as the middle of "1..2", is not a number.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" selects hex and a leading "0" selects octal: "0x1F" gives 31 and "017" gives 15. A lone
  // "0" stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" reads as zero.
  if (input.empty()) return 0;
  // Saturating at 2^40 keeps value * radix + digit far below 2^64 for any input length, and 2^40
  // is still above every limit parse_ipv4 accepts.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40U;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = hex_digit_value(c);
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
      // In octal the digits '8' and '9' fail, so "08" is rejected.
      if (digit >= radix) return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kCap) value = kCap;
  }
  return value;
}

// Splits on "." into at most `max` parts; false when there are more.
template <std::size_t N>
bool split_dots(std::string_view input, std::array<std::string_view, N>& parts, std::size_t& count) {
  // The limit is checked before each part is stored. "a.b.c.d" fills four parts and succeeds,
  // while a fifth part fails.
  count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    if (count == N) return false;
    // Empty parts are kept: "1..2" yields "1", "" and "2".
    parts[count++] = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Decides whether a domain is handed to the IPv4 parser. "example.123" and "a.0x1f" are, "a.b" is
// not.
bool ends_in_a_number(std::string_view input) {
  // Only the last part (or the one before an empty last part) matters.
  if (!input.empty() && input.back() == '.') {
    // Only one trailing dot is dropped, so "1.2.3.4." tests "4".
    input.remove_suffix(1);
  }
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  // This also accepts hex parts such as "0x1f". An empty last part fails here, because
  // parse_ipv4_number rejects "".
  return parse_ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (static_cast<unsigned>(i) * 8U)) & 0xFFU);
    if (i > 0) out += '.';
  }
  return out;
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  // One trailing dot is dropped, but a bare "." is left as it is.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  if (!split_dots(input, parts, count)) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < count; ++i) {
    auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  // Every part but the last must fit in one byte, and the last part fills all the bytes that
  // remain.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8U * (5U - count)))) return std::nullopt;
  std::uint64_t ipv4 = last;
  // Part i lands in byte 3 - i, counting bytes from the least significant.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8U * (3U - i));
  return serialize_ipv4(static_cast<std::uint32_t>(ipv4));
}

// best_len starts at 1, so only runs of two or more zeros qualify, and the strict ">" keeps the
// first of two equal runs. best_start staying 8 means nothing is compressed.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is compressed.
  std::size_t best_start = 8;
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  // After "::" is written, ignore0 skips the zeros of the compressed run. For 1,0,0,0,0,0,0,1 the
  // output is "1:" then ":" then "1", which gives "[1::1]".
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    unsigned v = pieces[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> static_cast<unsigned>(shift)) & 0xFU;
      // Leading zero digits are dropped, but the last digit is always written, so a zero piece
      // prints "0".
      if (d != 0 || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::optional<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading "::" reserves the compression point before the first piece is read.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    // A colon here is the second half of "::", because the first colon was consumed after the
    // previous piece.
    if (at(p) == ':') {
      // Only one "::" is allowed.
      if (compress) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read. A fifth digit is then neither ':' nor the end, so it fails
    // below.
    while (length < 4 && p < n && is_ascii_hex_digit(input[p])) {
      value = value * 0x10 + hex_digit_value(input[p]);
      ++p;
      ++length;
    }
    // A dot shows that the digits just read start an embedded IPv4 address, so the pointer rewinds
    // to read them again as decimal.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      // The IPv4 part fills two pieces, so it must start at piece 6 or earlier.
      if (piece_index > 6) return std::nullopt;
      std::size_t numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (p >= n || !is_ascii_digit(input[p])) return std::nullopt;
        while (p < n && is_ascii_digit(input[p])) {
          int number = input[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers are packed per piece: "1.2" gives 0x0102.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      // An embedded IPv4 address must end the input.
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single trailing colon, as in "1:", fails.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces that follow "::" to the end. For "1::2", address is {1,2,0,...}, compress
    // is 1 and swaps is 1; swapping address[7] with address[1] gives {1,0,0,0,0,0,0,2}.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return serialize_ipv6(address);
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    // Bytes that are not forbidden are escaped by the C0-control encode set.
    append_percent_encoded(out, c, EncodeSet::kC0Control);
  }
  return out;
}

}  // namespace

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // Unlike a host, a domain also rejects '%', all C0 controls and DEL.
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);

  std::optional<std::string> ascii_domain;
  // The input is percent-decoded only when it holds a '%'.
  if (input.find('%') == std::string_view::npos) {
    ascii_domain = domain_to_ascii(input, false);
  } else {
    ascii_domain = domain_to_ascii(percent_decode(input), false);
  }
  if (!ascii_domain) return std::nullopt;
  // The check runs on the converted result, so forbidden bytes produced by percent-decoding are
  // caught as well.
  for (char c : *ascii_domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

}  // namespace kelvo::url::detail
