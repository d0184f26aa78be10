// Domain to ASCII: UTS #46 ToASCII through ICU, non-transitional, with CheckBidi and
// CheckJoiners, plus the ASCII fast path.

#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdint>
#include <utility>

#include "url/url.h"

namespace kelvo::url {
namespace {

constexpr std::uint32_t kBaseOptions = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                       UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;

// Errors that only the strict form reports: lengths (VerifyDnsLength) and hyphen
// placement (CheckHyphens).
constexpr std::uint32_t kLenientErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU's IDNA objects are immutable once built and safe to share between threads.
const UIDNA* uts46(bool be_strict) {
  static const UIDNA* const lenient = [] {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(kBaseOptions, &status);
  }();
  static const UIDNA* const strict = [] {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(kBaseOptions | UIDNA_USE_STD3_RULES, &status);
  }();
  return be_strict ? strict : lenient;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Code points that older IDNA tables disallowed only for compatibility with IDNA2003
// and that the current table (Unicode 15.1 on) maps by NFKC_Casefold like any other:
// this ICU still disallows them.
bool takes_casefold_mapping(UChar32 c) {
  return c == 0x04C0 || (c >= 0x10A0 && c <= 0x10C5) || c == 0x10C7 || c == 0x10CD || c == 0x180E ||
         c == 0x2183 || (c >= 0x206A && c <= 0x206F) || c == 0x2F868 || c == 0x2F874 || c == 0x2F91F ||
         c == 0x2F95F || c == 0x2F9BF;
}

// Brings the input in line with the current mapping table where this ICU's older
// Unicode data differs. False when ICU fails.
bool apply_newer_mappings(std::u16string& text) {
  std::u16string out;
  bool changed = false;
  const UNormalizer2* casefold = nullptr;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c = text[i];
    std::size_t len = 1;
    if (U16_IS_LEAD(text[i]) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      c = U16_GET_SUPPLEMENTARY(text[i], text[i + 1]);
      len = 2;
    }
    if (c == 0x1E9E) {
      // Capital sharp s now maps to sharp s (no longer to "ss").
      if (!changed) out.assign(text, 0, i);
      changed = true;
      out += u'\u00DF';
    } else if (takes_casefold_mapping(c)) {
      UErrorCode status = U_ZERO_ERROR;
      if (casefold == nullptr) casefold = unorm2_getNFKCCasefoldInstance(&status);
      std::array<char16_t, 16> mapped{};
      int32_t n = unorm2_normalize(casefold, &text[i], static_cast<int32_t>(len), mapped.data(),
                                   static_cast<int32_t>(mapped.size()), &status);
      if (U_FAILURE(status)) return false;
      if (!changed) out.assign(text, 0, i);
      changed = true;
      out.append(mapped.data(), static_cast<std::size_t>(n));
    } else if (changed) {
      out.append(text, i, len);
    }
    i += len;
  }
  if (changed) text = std::move(out);
  return true;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // An all-ASCII domain takes the fast path: it is only lower-cased.
  if (!be_strict && is_ascii(domain)) {
    if (domain.empty()) return std::nullopt;
    return ascii_lowercase(domain);
  }
  const UIDNA* idna = uts46(be_strict);
  if (idna == nullptr) return std::nullopt;
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 2)) return std::nullopt;

  // UTF-8 to UTF-16, ill-formed sequences as U+FFFD (which IDNA then rejects).
  std::u16string input(domain.size(), u'\0');
  std::int32_t input_length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(input.data(), static_cast<std::int32_t>(input.size()), &input_length, domain.data(),
                       static_cast<std::int32_t>(domain.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  input.resize(static_cast<std::size_t>(input_length));
  if (!apply_newer_mappings(input)) return std::nullopt;
  input_length = static_cast<std::int32_t>(input.size());

  std::u16string output(input.size() * 2 + 16, u'\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  std::int32_t length = uidna_nameToASCII(idna, input.data(), input_length, output.data(),
                                          static_cast<std::int32_t>(output.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    output.assign(static_cast<std::size_t>(length), u'\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII(idna, input.data(), input_length, output.data(),
                               static_cast<std::int32_t>(output.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  std::uint32_t errors = info.errors;
  if (!be_strict) errors &= ~kLenientErrors;
  if (errors != 0) return std::nullopt;
  if (length == 0) return std::nullopt;

  std::string result;
  result.reserve(static_cast<std::size_t>(length));
  for (std::int32_t i = 0; i < length; ++i) {
    char16_t c = output[static_cast<std::size_t>(i)];
    if (c >= 0x80) return std::nullopt;
    result += static_cast<char>(c);
  }
  return result;
}

}  // namespace kelvo::url
