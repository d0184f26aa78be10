#pragma once
// How a ceremony fails, as the page sees it: the standard's DOMException names (and
// TypeError for options the page should never have passed). The bridge carries a
// failure as the error text "<name>: <message>", which the page's script turns back
// into the exception.

#include "base/result.h"

#include <string>
#include <string_view>

namespace kelvo::webauthn {

inline constexpr char kNotAllowedError[] = "NotAllowedError";
inline constexpr char kInvalidStateError[] = "InvalidStateError";
inline constexpr char kSecurityError[] = "SecurityError";
inline constexpr char kNotSupportedError[] = "NotSupportedError";
inline constexpr char kSyntaxError[] = "SyntaxError";
inline constexpr char kTypeError[] = "TypeError";

inline Error failure(std::string_view name, std::string_view message) {
  return Error{std::string(name) + ": " + std::string(message)};
}

// The name part of a failure's text.
inline std::string_view failure_name(std::string_view text) { return text.substr(0, text.find(':')); }

}  // namespace kelvo::webauthn
