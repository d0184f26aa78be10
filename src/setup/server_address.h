#pragma once
// Which server address may be shown, and whether the legal document was accepted.

#include "base/result.h"
#include "setup/settings.h"
#include "url/url.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::setup {

// Trims Unicode White_Space, parses as an absolute URL; https, or http to
// localhost / 127.0.0.1. Errors: "Enter a full address, like <example>" or
// "The address must start with https://".
Result<url::Url> parse_server_url(std::string_view text);

// The ASCII serialisation of the address's origin: scheme://host[:port].
std::string server_origin(const url::Url& address);

// KELVO_URL (when set and valid UTF-8, even empty) or the stored serverUrl, judged
// by parse_server_url. A rejected KELVO_URL never falls back to the stored one.
std::optional<url::Url> effective_server_address(const Settings& settings, const EnvLookup& env);

// The version of the compiled-in legal document; "" when it cannot be read.
std::string legal_version();
std::string legal_version_of(std::string_view document);

// acceptedVersion present and byte-equal to legal_version().
bool setup_complete(const Settings& settings);

}  // namespace kelvo::setup
