#pragma once
// The host parser: domains, IPv4 and IPv6 addresses and opaque hosts, each returned
// in its serialised form ("[...]" for IPv6).

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::url::detail {

// Parses `input` (as found between the authority's "@" and its port or path).
// `is_opaque` is true for URLs of non-special schemes. Nothing on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

bool is_forbidden_host_code_point(unsigned char c);
bool is_forbidden_domain_code_point(unsigned char c);

}  // namespace kelvo::url::detail
