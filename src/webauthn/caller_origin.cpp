#include "webauthn/caller_origin.h"

#include "url/url.h"
#include "webauthn/errors.h"

#include <libpsl.h>

#include <algorithm>
#include <optional>

namespace kelvo::webauthn {
namespace {

// The newest list the system has, else the one built into libpsl; loaded once.
const psl_ctx_t* suffix_list() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

// Hosts as the URL parser writes them: "[...]" for IPv6, dotted decimal for IPv4.
bool is_ip_address(std::string_view host) {
  if (host.starts_with('[')) return true;
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// With the list's implicit "*" rule: an unlisted top-level domain is a suffix too.
bool is_public_suffix(const std::string& domain) {
  const psl_ctx_t* list = suffix_list();
  if (list == nullptr) return true;  // no list: nothing but the host itself may be claimed
  return psl_is_public_suffix2(list, domain.c_str(), PSL_TYPE_ANY) != 0;
}

}  // namespace

Result<CallerOrigin> caller_origin(std::string_view document_url) {
  std::optional<url::Url> parsed = url::parse(document_url);
  if (!parsed) return failure(kNotAllowedError, "The calling document has no origin");
  std::string origin = parsed->origin();
  if (origin == "null" || !parsed->host_serialized()) {
    return failure(kNotAllowedError, "The calling document has no origin");
  }
  return CallerOrigin{std::move(origin), parsed->scheme(), parsed->hostname()};
}

bool is_secure_context(const CallerOrigin& caller) {
  if (caller.scheme == "https") return true;
  return caller.scheme == "http" && (caller.host == "localhost" || caller.host == "127.0.0.1");
}

Result<std::string> relying_party_id(const CallerOrigin& caller, const std::optional<std::string>& requested) {
  if (!is_secure_context(caller)) return failure(kSecurityError, "The operation is insecure");
  if (is_ip_address(caller.host)) return failure(kSecurityError, "This is an invalid domain");
  if (!requested) return caller.host;
  const std::string& id = *requested;
  if (id == caller.host) return id;
  // A suffix must be a domain written as the URL parser would write it, no more.
  std::optional<url::Url> as_host = url::parse("https://" + id + "/");
  if (id.empty() || !as_host || as_host->hostname() != id || is_ip_address(id)) {
    return failure(kSecurityError, "The relying party ID is not a valid domain");
  }
  const bool suffix = caller.host.size() > id.size() && caller.host.ends_with(id) &&
                      caller.host[caller.host.size() - id.size() - 1] == '.';
  if (!suffix) return failure(kSecurityError, "The relying party ID is not a registrable domain suffix of the origin");
  if (is_public_suffix(id)) {
    return failure(kSecurityError, "The relying party ID is a public suffix");
  }
  return id;
}

}  // namespace kelvo::webauthn
