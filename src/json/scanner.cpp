/*
 * Checks JSON text against the grammar with a hand-written byte scanner and no tree. value() walks
 * nested arrays and objects in a loop, keeping the unclosed brackets in a string instead of
 * recursing. is_well_formed and scan_top_level both build on value(); scan_top_level reads only
 * the outer object or array by hand and slices each member's raw text. decode_string checks a
 * literal with the same scanner before it unescapes it.
 */
#include "json/scanner.h"

#include "base/utf8.h"

namespace kelvo::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each check moves pos_ forward past what it accepts. On failure pos_ may be left part-way, so
// callers give up rather than retry.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  [[nodiscard]] std::size_t position() const { return pos_; }
  [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }
  [[nodiscard]] bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  bool take(char c) {
    if (!at(c)) return false;
    ++pos_;
    return true;
  }

  void whitespace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // Escapes are checked but not decoded. Bytes of 0x80 and above pass through unchecked here.
  bool string() {
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;  // control characters (NUL included) must be escaped
      if (c != '\\') continue;
      if (pos_ >= text_.size()) return false;
      const char escape = text_[pos_++];
      if (escape == 'u') {
        for (int i = 0; i < 4; ++i) {
          if (pos_ >= text_.size() || hex_value(text_[pos_]) < 0) return false;
          ++pos_;
        }
      } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  // After a lone '0' any digits are left unread, so for "01" this accepts "0" and the caller fails
  // on the leftover "1".
  bool number() {
    take('-');
    if (take('0')) {
      // no leading zeros
    } else if (!digits()) {
      return false;
    }
    // A fraction needs at least one digit: "1." fails.
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  // substr clamps at the end of the text, so a cut-off word such as "tru" fails here.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool scalar() {
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      // Anything else, such as '+', '.5' or a stray letter, is not a value.
      default: return (text_[pos_] == '-' || is_digit(text_[pos_])) && number();
    }
  }

  // One value of any depth up to `max_depth`; leading whitespace is skipped.
  bool value(std::size_t max_depth) {
    // The depth checked against max_depth is the size of this string.
    std::string open;  // the unclosed '[' and '{', innermost last
    for (;;) {
      whitespace();
      bool closed_empty = false;
      if (at('[') || at('{')) {
        // With max_depth 2, "[[[]]]" fails at the third '[', when two are already open.
        if (open.size() >= max_depth) return false;
        const char bracket = text_[pos_++];
        open.push_back(bracket);
        whitespace();
        // An empty container is a complete value at once and falls through to the closing loop.
        if (take(bracket == '[' ? ']' : '}')) {
          open.pop_back();
          closed_empty = true;
        } else if (bracket == '[') {
          continue;
        } else if (!member_key()) {
          return false;
        } else {
          continue;
        }
      }
      // closed_empty skips the scalar read, because the empty container already counts as the
      // value.
      if (!closed_empty && !scalar()) return false;

      // After a value: close containers, or move on to the next element or member.
      for (;;) {
        // Returns after the first complete value and leaves any trailing text to the caller.
        if (open.empty()) return true;
        whitespace();
        if (take(',')) {
          // After a ',' the next element is read by the outer loop, so "[1,]" fails there when ']'
          // is not a scalar.
          if (open.back() == '{' && !member_key()) return false;
          break;
        }
        // The closing bracket must match the innermost open one. Popping it finishes another
        // value, so the loop closes outer containers in turn.
        if (!take(open.back() == '[' ? ']' : '}')) return false;
        open.pop_back();
      }
    }
  }

  // `"key"` and the colon, whitespace around them skipped.
  bool member_key() {
    whitespace();
    if (!string()) return false;
    whitespace();
    return take(':');
  }

 private:
  // Requires at least one digit.
  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Writes one code point as 1 to 4 UTF-8 bytes. The callers pass at most 0x10FFFF.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code unit of "\uXXXX" starting at `at` (the backslash), or -1.
long code_unit_at(std::string_view text, std::size_t at) {
  // Needs all six bytes of the escape in range.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace

bool is_well_formed(std::string_view text, std::size_t max_depth) {
  Scanner scanner(text);
  if (!scanner.value(max_depth)) return false;
  scanner.whitespace();
  return scanner.at_end();
}

// Nested member values go through value() with no depth bound, so depth is not limited here.
std::optional<TopLevel> scan_top_level(std::string_view text) {
  Scanner scanner(text);
  TopLevel top;
  scanner.whitespace();
  // Reads one member value or element and records its raw text.
  auto raw_value = [&]() -> std::optional<std::string_view> {
    scanner.whitespace();
    const std::size_t start = scanner.position();
    if (!scanner.value(kUnboundedDepth)) return std::nullopt;
    return text.substr(start, scanner.position() - start);
  };

  if (scanner.take('{')) {
    top.kind = TopLevel::Kind::object;
    scanner.whitespace();
    if (!scanner.take('}')) {
      do {
        scanner.whitespace();
        const std::size_t key_start = scanner.position();
        if (!scanner.string()) return std::nullopt;
        // The key's raw text keeps its quotes for decode_string. A key that fails to decode is
        // stored as nothing instead of failing the scan.
        const std::string_view key = text.substr(key_start, scanner.position() - key_start);
        scanner.whitespace();
        if (!scanner.take(':')) return std::nullopt;
        std::optional<std::string_view> value = raw_value();
        if (!value) return std::nullopt;
        top.members.push_back({decode_string(key), *value});
        scanner.whitespace();
      } while (scanner.take(','));
      if (!scanner.take('}')) return std::nullopt;
    }
  } else if (scanner.take('[')) {
    top.kind = TopLevel::Kind::array;
    scanner.whitespace();
    if (!scanner.take(']')) {
      do {
        std::optional<std::string_view> value = raw_value();
        if (!value) return std::nullopt;
        top.elements.push_back(*value);
        scanner.whitespace();
      } while (scanner.take(','));
      if (!scanner.take(']')) return std::nullopt;
    }
  } else if (!scanner.value(kUnboundedDepth)) {
    return std::nullopt;
  }
  scanner.whitespace();
  if (!scanner.at_end()) return std::nullopt;
  return top;
}

std::optional<std::string> decode_string(std::string_view literal) {
  {
    Scanner scanner(literal);
    if (!scanner.string() || !scanner.at_end()) return std::nullopt;
  }
  std::string out;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] != '\\') {
      out += body[i++];
      continue;
    }
    const char escape = body[i + 1];
    if (escape != 'u') {
      switch (escape) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += escape; break;  // '"', '\\', '/'
      }
      i += 2;
      continue;
    }
    const long unit = code_unit_at(body, i);
    i += 6;
    // A lone low surrogate is refused.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = code_unit_at(body, i);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      i += 6;
      append_utf8(out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
      continue;
    }
    append_utf8(out, static_cast<char32_t>(unit));
  }
  // Catches invalid bytes that were copied raw from the literal.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace kelvo::json
