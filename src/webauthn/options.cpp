/*
 * Checks the page's publicKey JSON and reads it into CreationOptions or RequestOptions, returning
 * the first problem as a failure text. Dictionary wraps one JSON object together with its dotted
 * path, and treats missing and null members alike. Its readers check types and byte bounds and
 * name the offending member's path in each complaint. read_descriptors and read_prf are shared by
 * both readers, with read_prf told whether per-credential inputs are allowed. read_request_options
 * also checks every evalByCredential key against allowCredentials.
 */
#include "webauthn/options.h"

#include "webauthn/errors.h"

#include <limits>

namespace kelvo::webauthn {
namespace {

using json::Json;
using shell::SecurityKeyPreference;

// Reads members of one dictionary; every complaint names the member's path.
class Dictionary {
 public:
  // Holds a reference to the JSON, so a Dictionary must not outlive the value it was built from.
  Dictionary(const Json& value, std::string path) : value_(value), path_(std::move(path)) {}

  // A null pointer stands for an absent or null member, because get returns nullptr for both.
  static Result<Dictionary> of(const Json* value, const std::string& path) {
    if (value == nullptr || !value->is_object()) return failure(kTypeError, path + " is not an object");
    return Dictionary(*value, path);
  }

  // A member set to null reads as missing, so it takes the default or is reported as required.
  [[nodiscard]] const Json* get(std::string_view key) const {
    const auto found = value_.find(key);
    if (found == value_.end() || found->is_null()) return nullptr;
    return &*found;
  }

  // Builds the path used in messages, for example "publicKey.rp" and "id" give "publicKey.rp.id".
  [[nodiscard]] std::string path(std::string_view key) const { return path_ + "." + std::string(key); }

  // The limit applies to the string's size in bytes, not characters.
  Result<std::optional<std::string>> text(std::string_view key, std::size_t max_bytes = kMaxTextBytes) const {
    const Json* value = get(key);
    if (value == nullptr) return std::optional<std::string>();
    if (!value->is_string()) return failure(kTypeError, path(key) + " is not a string");
    std::string text = value->get<std::string>();
    if (text.size() > max_bytes) return failure(kTypeError, path(key) + " is too long");
    return std::optional<std::string>(std::move(text));
  }

  // Missing or null is reported as required; an empty string is accepted.
  Result<std::string> required_text(std::string_view key) const {
    Result<std::optional<std::string>> read = text(key);
    if (!read) return Error{read.error()};
    if (!read.value()) return failure(kTypeError, path(key) + " is required");
    return std::move(*read.value());
  }

  // An absent buffer is an empty optional, which differs from a present buffer of zero bytes.
  Result<std::optional<Bytes>> buffer(std::string_view key, std::size_t max_bytes) const {
    const Json* value = get(key);
    if (value == nullptr) return std::optional<Bytes>();
    Result<Bytes> read = read_buffer(*value, path(key), max_bytes);
    if (!read) return Error{read.error()};
    return std::optional<Bytes>(std::move(read).value());
  }

  Result<Bytes> required_buffer(std::string_view key, std::size_t max_bytes) const {
    Result<std::optional<Bytes>> read = buffer(key, max_bytes);
    if (!read) return Error{read.error()};
    if (!read.value()) return failure(kTypeError, path(key) + " is required");
    return std::move(*read.value());
  }

  // The fallback applies only when the member is absent or null; any other non-boolean is a
  // TypeError.
  Result<bool> boolean(std::string_view key, bool fallback) const {
    const Json* value = get(key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) return failure(kTypeError, path(key) + " is not a boolean");
    return value->get<bool>();
  }

  // An `unsigned long`: the page's script has already applied the number conversion.
  Result<std::optional<std::uint32_t>> timeout(std::string_view key) const {
    // Fractional numbers are rejected; the negative check comes before the unsigned read so that
    // -1 is reported as negative rather than converted. 4294967296 is out of range.
    const Json* value = get(key);
    if (value == nullptr) return std::optional<std::uint32_t>();
    if (!value->is_number_unsigned() && !value->is_number_integer()) {
      return failure(kTypeError, path(key) + " is not a whole number");
    }
    if (value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() < 0) {
      return failure(kTypeError, path(key) + " is negative");
    }
    const auto n = value->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return failure(kTypeError, path(key) + " is out of range");
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n));
  }

  // A member whose unknown values are ignored, as the standard's DOMString enums are.
  Result<std::optional<SecurityKeyPreference>> preference(std::string_view key) const {
    // A non-string is still a TypeError; only unrecognised words are ignored.
    Result<std::optional<std::string>> read = text(key);
    if (!read) return Error{read.error()};
    if (!read.value()) return std::optional<SecurityKeyPreference>();
    const std::string& word = *read.value();
    if (word == "discouraged") return std::optional(SecurityKeyPreference::discouraged);
    if (word == "preferred") return std::optional(SecurityKeyPreference::preferred);
    if (word == "required") return std::optional(SecurityKeyPreference::required);
    // An unknown word reads the same as an absent member, so callers keep their default.
    return std::optional<SecurityKeyPreference>();
  }

  // Buffers arrive as base64url strings; a non-string and a failed decode share one message, and
  // the size bound applies to the decoded bytes.
  static Result<Bytes> read_buffer(const Json& value, const std::string& where, std::size_t max_bytes) {
    if (!value.is_string()) return failure(kTypeError, where + " is not a buffer");
    std::optional<Bytes> bytes = from_base64url(value.get<std::string>());
    if (!bytes) return failure(kTypeError, where + " is not a buffer");
    if (bytes->size() > max_bytes) return failure(kTypeError, where + " is too long");
    return std::move(*bytes);
  }

 private:
  const Json& value_;
  std::string path_;
};

// A list of PublicKeyCredentialDescriptor: ids of "public-key" entries, in order.
Result<std::vector<Bytes>> read_descriptors(const Dictionary& parent, std::string_view key) {
  // An absent list reads as empty; the entry count is bounded before any entry is read.
  std::vector<Bytes> ids;
  const Json* list = parent.get(key);
  if (list == nullptr) return ids;
  const std::string where = parent.path(key);
  if (!list->is_array()) return failure(kTypeError, where + " is not a list");
  if (list->size() > kMaxCredentials) return failure(kTypeError, where + " has too many entries");
  for (std::size_t i = 0; i < list->size(); ++i) {
    Result<Dictionary> entry = Dictionary::of(&(*list)[i], where + "[" + std::to_string(i) + "]");
    if (!entry) return Error{entry.error()};
    Result<std::string> type = entry.value().required_text("type");
    if (!type) return Error{type.error()};
    Result<Bytes> id = entry.value().required_buffer("id", kMaxCredentialIdBytes);
    if (!id) return Error{id.error()};
    if (const Json* transports = entry.value().get("transports");
        transports != nullptr && !transports->is_array()) {
      return failure(kTypeError, entry.value().path("transports") + " is not a list");
    }
    // Entries of other types must still be well-formed (type, id and a list of transports) but are
    // dropped from the result.
    if (type.value() == "public-key") ids.push_back(std::move(id).value());
  }
  return ids;
}

Result<PrfInputs> read_prf_values(const Json* value, const std::string& where) {
  Result<Dictionary> values = Dictionary::of(value, where);
  if (!values) return Error{values.error()};
  // Inputs are hashed before they reach the key, so only the bridge's size bounds them.
  constexpr std::size_t kMaxInput = 4096;
  // first is required and second is optional, both bounded by kMaxInput.
  Result<Bytes> first = values.value().required_buffer("first", kMaxInput);
  if (!first) return Error{first.error()};
  Result<std::optional<Bytes>> second = values.value().buffer("second", kMaxInput);
  if (!second) return Error{second.error()};
  return PrfInputs{std::move(first).value(), std::move(second).value()};
}

// asked is set once prf is an object, even when no eval or evalByCredential is given.
struct PrfRequest {
  bool asked = false;
  std::optional<PrfInputs> eval;
  std::vector<std::pair<Bytes, PrfInputs>> by_credential;
};

Result<PrfRequest> read_prf(const Dictionary& extensions, bool allow_by_credential) {
  PrfRequest request;
  const Json* prf = extensions.get("prf");
  if (prf == nullptr) return request;
  Result<Dictionary> inputs = Dictionary::of(prf, extensions.path("prf"));
  if (!inputs) return Error{inputs.error()};
  request.asked = true;
  if (const Json* eval = inputs.value().get("eval"); eval != nullptr) {
    Result<PrfInputs> values = read_prf_values(eval, inputs.value().path("eval"));
    if (!values) return Error{values.error()};
    request.eval = std::move(values).value();
  }
  const Json* by_credential = inputs.value().get("evalByCredential");
  if (by_credential == nullptr) return request;
  const std::string where = inputs.value().path("evalByCredential");
  if (!by_credential->is_object()) return failure(kTypeError, where + " is not an object");
  // Creation rejects only a non-empty evalByCredential; an empty object is accepted there.
  if (!allow_by_credential && !by_credential->empty()) {
    return failure(kNotSupportedError, "evalByCredential is for sign-in only");
  }
  if (by_credential->size() > kMaxCredentials) return failure(kTypeError, where + " has too many entries");
  for (const auto& [key, value] : by_credential->items()) {
    // Keys are base64url credential ids; one that is not is a SyntaxError.
    std::optional<Bytes> id = from_base64url(key);
    // Rejects keys that fail to decode and keys that decode to no bytes, such as the empty string.
    if (!id || id->empty()) return failure(kSyntaxError, where + " has a key that is not a base64url credential id");
    // The path keeps the raw key text so the message names the member as the page wrote it.
    Result<PrfInputs> values = read_prf_values(&value, where + "[" + key + "]");
    if (!values) return Error{values.error()};
    request.by_credential.emplace_back(std::move(*id), std::move(values).value());
  }
  return request;
}

}  // namespace

// Members are read in a fixed order (rp, user, challenge, pubKeyCredParams, timeout,
// excludeCredentials, selection, attestation, hints, extensions), and the first failure is the one
// returned.
Result<CreationOptions> read_creation_options(const Json& value) {
  Result<Dictionary> options = Dictionary::of(&value, "publicKey");
  if (!options) return Error{options.error()};
  const Dictionary& o = options.value();
  CreationOptions read;

  // rp must be an object; its id is optional and name is required.
  Result<Dictionary> rp = Dictionary::of(o.get("rp"), o.path("rp"));
  if (!rp) return Error{rp.error()};
  Result<std::optional<std::string>> rp_id = rp.value().text("id");
  if (!rp_id) return Error{rp_id.error()};
  read.rp_id = std::move(rp_id).value();
  Result<std::string> rp_name = rp.value().required_text("name");
  if (!rp_name) return Error{rp_name.error()};
  read.rp_name = std::move(rp_name).value();

  Result<Dictionary> user = Dictionary::of(o.get("user"), o.path("user"));
  if (!user) return Error{user.error()};
  Result<Bytes> user_id = user.value().required_buffer("id", kMaxUserIdBytes);
  if (!user_id) return Error{user_id.error()};
  // The buffer reader accepts zero bytes, so an empty user id is rejected here.
  if (user_id.value().empty()) return failure(kTypeError, user.value().path("id") + " is empty");
  read.user.id = std::move(user_id).value();
  Result<std::string> user_name = user.value().required_text("name");
  if (!user_name) return Error{user_name.error()};
  read.user.name = std::move(user_name).value();
  Result<std::string> display_name = user.value().required_text("displayName");
  if (!display_name) return Error{display_name.error()};
  read.user.display_name = std::move(display_name).value();

  Result<Bytes> challenge = o.required_buffer("challenge", kMaxChallengeBytes);
  if (!challenge) return Error{challenge.error()};
  read.challenge = std::move(challenge).value();

  const Json* params = o.get("pubKeyCredParams");
  // pubKeyCredParams must be present but may be an empty list, which algorithms_listed records.
  if (params == nullptr) return failure(kTypeError, o.path("pubKeyCredParams") + " is required");
  if (!params->is_array()) return failure(kTypeError, o.path("pubKeyCredParams") + " is not a list");
  if (params->size() > kMaxAlgorithms) return failure(kTypeError, o.path("pubKeyCredParams") + " has too many entries");
  read.algorithms_listed = !params->empty();
  for (std::size_t i = 0; i < params->size(); ++i) {
    Result<Dictionary> param = Dictionary::of(&(*params)[i], o.path("pubKeyCredParams") + "[" + std::to_string(i) + "]");
    if (!param) return Error{param.error()};
    Result<std::string> type = param.value().required_text("type");
    if (!type) return Error{type.error()};
    const Json* alg = param.value().get("alg");
    if (alg == nullptr) return failure(kTypeError, param.value().path("alg") + " is required");
    // alg must be an integer that fits in 32 bits; 2147483648 is rejected.
    if (!alg->is_number_integer() || alg->get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
        alg->get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
      return failure(kTypeError, param.value().path("alg") + " is not a COSE algorithm number");
    }
    // Entries of any other type are checked but not kept.
    if (type.value() == "public-key") read.algorithms.push_back(alg->get<std::int64_t>());
  }

  Result<std::optional<std::uint32_t>> timeout = o.timeout("timeout");
  if (!timeout) return Error{timeout.error()};
  read.timeout_ms = timeout.value();

  Result<std::vector<Bytes>> exclude = read_descriptors(o, "excludeCredentials");
  if (!exclude) return Error{exclude.error()};
  read.exclude_credentials = std::move(exclude).value();

  if (const Json* selection_value = o.get("authenticatorSelection"); selection_value != nullptr) {
    Result<Dictionary> selection = Dictionary::of(selection_value, o.path("authenticatorSelection"));
    if (!selection) return Error{selection.error()};
    const Dictionary& s = selection.value();
    Result<std::optional<std::string>> attachment = s.text("authenticatorAttachment");
    if (!attachment) return Error{attachment.error()};
    // Only the exact word "platform" sets the flag; any other value leaves it false.
    read.platform_attachment = attachment.value() == std::optional<std::string>("platform");
    Result<std::optional<SecurityKeyPreference>> resident = s.preference("residentKey");
    if (!resident) return Error{resident.error()};
    Result<bool> require_resident = s.boolean("requireResidentKey", false);
    if (!require_resident) return Error{require_resident.error()};
    // residentKey wins; the older boolean counts only without it.
    if (resident.value()) {
      read.resident_key = *resident.value();
    } else if (require_resident.value()) {
      read.resident_key = SecurityKeyPreference::required;
    }
    Result<std::optional<SecurityKeyPreference>> verification = s.preference("userVerification");
    if (!verification) return Error{verification.error()};
    if (verification.value()) read.user_verification = *verification.value();
  }

  Result<std::optional<std::string>> attestation = o.text("attestation");
  if (!attestation) return Error{attestation.error()};
  // Any other value, including "none" or an unknown word, leaves the attestation at its default.
  if (attestation.value() == std::optional<std::string>("indirect")) read.attestation = Attestation::indirect;
  if (attestation.value() == std::optional<std::string>("direct")) read.attestation = Attestation::direct;
  if (attestation.value() == std::optional<std::string>("enterprise")) read.attestation = Attestation::enterprise;

  // Only the shape of hints is checked; its entries are not read.
  if (const Json* hints = o.get("hints"); hints != nullptr && !hints->is_array()) {
    return failure(kTypeError, o.path("hints") + " is not a list");
  }

  if (const Json* extensions_value = o.get("extensions"); extensions_value != nullptr) {
    Result<Dictionary> extensions = Dictionary::of(extensions_value, o.path("extensions"));
    if (!extensions) return Error{extensions.error()};
    // credProps must be a boolean when present and defaults to false.
    Result<bool> cred_props = extensions.value().boolean("credProps", false);
    if (!cred_props) return Error{cred_props.error()};
    read.cred_props = cred_props.value();
    Result<PrfRequest> prf = read_prf(extensions.value(), false);
    if (!prf) return Error{prf.error()};
    read.prf = prf.value().asked;
    read.prf_eval = std::move(prf.value().eval);
  }
  return read;
}

// Reads the sign-in options, which have no rp, user or pubKeyCredParams; rpId is optional here.
Result<RequestOptions> read_request_options(const Json& value) {
  Result<Dictionary> options = Dictionary::of(&value, "publicKey");
  if (!options) return Error{options.error()};
  const Dictionary& o = options.value();
  RequestOptions read;

  Result<Bytes> challenge = o.required_buffer("challenge", kMaxChallengeBytes);
  if (!challenge) return Error{challenge.error()};
  read.challenge = std::move(challenge).value();

  Result<std::optional<std::uint32_t>> timeout = o.timeout("timeout");
  if (!timeout) return Error{timeout.error()};
  read.timeout_ms = timeout.value();

  Result<std::optional<std::string>> rp_id = o.text("rpId");
  if (!rp_id) return Error{rp_id.error()};
  read.rp_id = std::move(rp_id).value();

  Result<std::vector<Bytes>> allow = read_descriptors(o, "allowCredentials");
  if (!allow) return Error{allow.error()};
  read.allow_credentials = std::move(allow).value();

  Result<std::optional<SecurityKeyPreference>> verification = o.preference("userVerification");
  if (!verification) return Error{verification.error()};
  if (verification.value()) read.user_verification = *verification.value();

  if (const Json* hints = o.get("hints"); hints != nullptr && !hints->is_array()) {
    return failure(kTypeError, o.path("hints") + " is not a list");
  }

  if (const Json* extensions_value = o.get("extensions"); extensions_value != nullptr) {
    Result<Dictionary> extensions = Dictionary::of(extensions_value, o.path("extensions"));
    if (!extensions) return Error{extensions.error()};
    Result<PrfRequest> prf = read_prf(extensions.value(), true);
    if (!prf) return Error{prf.error()};
    read.prf = prf.value().asked;
    read.prf_eval = std::move(prf.value().eval);
    read.prf_eval_by_credential = std::move(prf.value().by_credential);
    // A per-credential input needs a list to match against, and every key must be in it.
    if (!read.prf_eval_by_credential.empty()) {
      if (read.allow_credentials.empty()) {
        return failure(kNotSupportedError, "evalByCredential needs allowCredentials");
      }
      for (const auto& [id, inputs] : read.prf_eval_by_credential) {
        bool listed = false;
        for (const Bytes& allowed : read.allow_credentials) listed = listed || allowed == id;
        if (!listed) return failure(kSyntaxError, "evalByCredential names a credential not in allowCredentials");
      }
    }
  }
  return read;
}

}  // namespace kelvo::webauthn
