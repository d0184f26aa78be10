#pragma once
// Whose ceremony it is: the calling document's origin as the engine reported it, and
// the rules that tie a relying party id to it.

#include "base/result.h"

#include <string>
#include <string_view>

namespace kelvo::webauthn {

struct CallerOrigin {
  std::string origin;  // ASCII serialisation: scheme "://" host [":" port]
  std::string scheme;
  std::string host;  // ASCII (punycode) host; an IP address as the URL Standard writes it
};

// The origin of the calling document's URL; a failure when it has none that counts
// (an opaque origin, a URL that does not parse).
Result<CallerOrigin> caller_origin(std::string_view document_url);

// https, or http on localhost or 127.0.0.1.
bool is_secure_context(const CallerOrigin& caller);

// The relying party id a ceremony may claim: the caller's host itself, or a
// registrable suffix of it under the public suffix list. `requested` empty means the
// caller's host. Gives the id to use, or a SecurityError failure (an insecure
// context, a host that is an IP address, a public suffix, a foreign domain).
Result<std::string> relying_party_id(const CallerOrigin& caller, const std::optional<std::string>& requested);

}  // namespace kelvo::webauthn
