// A page's ceremony options as the security-key commands read them: the strict
// parse, then create or get (the first byte picks), through the rp.id rule and the
// client data. Properties: reading either succeeds or fails with one of the names
// the page's script knows; an accepted request never exceeds the bounds; a request's
// client data hash is the hash of its client data.

#include "fuzz/require.h"
#include "json/json.h"
#include "webauthn/ceremony.h"
#include "webauthn/errors.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kelvo::fuzz::require;
  namespace webauthn = kelvo::webauthn;
  if (size == 0) return 0;
  const bool create = (data[0] & 1U) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::optional<kelvo::json::Document> doc = kelvo::json::parse_document(text);
  if (!doc) return 0;

  static const webauthn::CallerOrigin caller = webauthn::caller_origin("https://vault.example.com/").value();
  kelvo::Result<webauthn::PreparedCeremony> prepared =
      create ? webauthn::prepare_create(caller, doc->value) : webauthn::prepare_get(caller, doc->value);
  if (!prepared) {
    const std::string_view name = webauthn::failure_name(prepared.error());
    require(name == webauthn::kTypeError || name == webauthn::kSecurityError || name == webauthn::kNotSupportedError ||
                name == webauthn::kSyntaxError || name == webauthn::kNotAllowedError,
            "a failure carries a name the page knows", prepared.error());
    return 0;
  }
  const kelvo::shell::SecurityKeyRequest& request = prepared.value().request;
  require(request.timeout_ms >= webauthn::kMinTimeoutMs && request.timeout_ms <= webauthn::kMaxTimeoutMs,
          "the timeout is within bounds");
  require(request.exclude_credentials.size() <= webauthn::kMaxCredentials &&
              request.allow_credentials.size() <= webauthn::kMaxCredentials,
          "credential lists are bounded");
  require(request.rp_id == "vault.example.com" || request.rp_id == "example.com", "the rp.id is the caller's",
          request.rp_id);
  const webauthn::Bytes hash = webauthn::sha256(webauthn::as_bytes(prepared.value().client_data_json));
  require(std::equal(hash.begin(), hash.end(), request.client_data_hash.begin()),
          "the request carries the client data's hash");
  return 0;
}
