/*
 * Tests the ceremony layer end to end without a real key. prepare_create and prepare_get turn a
 * caller origin and page options into a PreparedCeremony, holding the client data JSON and a
 * request for the security-key shell. encode_outcome then turns the shell's SecurityKeyOutcome
 * into the page's JSON answer or a standard error. Helpers build authenticator data, a COSE key
 * and outcomes so answers can be compared byte for byte. Smaller tests cover client data text, PRF
 * salts, SubjectPublicKeyInfo encoding and the CBOR codec.
 */
#include "webauthn/ceremony.h"

#include "webauthn/authenticator_data.h"
#include "webauthn/cbor.h"
#include "webauthn/errors.h"
#include "webauthn/public_key.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::webauthn {
namespace {

using json::Json;
using shell::SecurityKeyOutcome;
using shell::SecurityKeyStatus;

// Reads two hex digits per byte, so "0101" gives {1, 1}. A single odd final digit is ignored and
// empty text gives no bytes. std::stoi throws on a pair with no leading hex digit.
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// Writes two lowercase digits per byte, high nibble first, so 0xC0 becomes "c0". This matches the
// lowercase expected strings.
std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4U];
    out += kDigits[b & 0xFU];
  }
  return out;
}

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

CallerOrigin vault() { return caller_origin("https://vault.example.com/login").value(); }

// The base64url form of these three bytes is "wP_u" (bit groups 110000 001111 111111 101110), the
// id the answers are expected to carry.
const Bytes kCredentialId = {0xC0, 0xFF, 0xEE};
const Bytes kX(32, 0x0A);
const Bytes kY(32, 0x0B);

cbor::Value es256_key() {
  // A COSE EC2 key map: labels 1 and 3 are kty and alg, and -1, -2 and -3 are the curve, x and y.
  // Both coordinates are 32 bytes.
  return cbor::Map{{1, 2}, {3, -7}, {-1, 1}, {-2, kX}, {-3, kY}};
}

// Authenticator data as a key gives it after a registration: an AAGUID naming the
// model, the attested credential and an hmac-secret output.
Bytes registration_data(bool hmac_secret) {
  // Layout: a 32-byte hash, one flags byte and a 4-byte big-endian counter of 7, so the AAGUID
  // starts at byte 37. Then come a 2-byte big-endian id length (3), the id, the CBOR key and, only
  // with hmac_secret, an extensions map. The extensions flag on the next line must match whether
  // that map is appended.
  Bytes data(32, 0x55);  // rpIdHash
  data.push_back(static_cast<std::uint8_t>(0x45 | (hmac_secret ? kFlagExtensions : 0)));  // UP, UV, AT
  data.insert(data.end(), {0, 0, 0, 7});
  data.insert(data.end(), 16, 0x11);  // AAGUID
  data.insert(data.end(), {0, static_cast<std::uint8_t>(kCredentialId.size())});
  data.insert(data.end(), kCredentialId.begin(), kCredentialId.end());
  const Bytes key = cbor::encode(es256_key());
  data.insert(data.end(), key.begin(), key.end());
  if (hmac_secret) {
    const Bytes extensions = cbor::encode(cbor::Map{{"hmac-secret", true}});
    data.insert(data.end(), extensions.begin(), extensions.end());
  }
  return data;
}

// "AQID" and "AAEC" are the base64url forms of {1, 2, 3} and {0, 1, 2}. The options ask for ES256
// only and request both credProps and prf.
Json creation(const char* attestation) {
  return Json{{"rp", {{"name", "Example"}}},
              {"user", {{"id", "AQID"}, {"name", "ada"}, {"displayName", "Ada"}}},
              {"challenge", "AAEC"},
              {"pubKeyCredParams", {{{"type", "public-key"}, {"alg", -7}}}},
              {"attestation", attestation},
              {"extensions", {{"credProps", true}, {"prf", Json::object()}}}};
}

// A successful registration. discoverable feeds credProps.rk, and the attestation statement is
// stored already encoded so direct attestation can be compared byte for byte.
SecurityKeyOutcome made(bool hmac_secret) {
  SecurityKeyOutcome outcome;
  outcome.status = SecurityKeyStatus::ok;
  outcome.credential_id = kCredentialId;
  outcome.authenticator_data = registration_data(hmac_secret);
  outcome.attestation_format = "packed";
  outcome.attestation_statement = cbor::encode(cbor::Map{{"alg", -7}, {"sig", Bytes{1, 2, 3}}});
  outcome.discoverable = true;
  return outcome;
}

// Assumes both the base64url decoding and the CBOR decoding succeed.
cbor::Value attestation_object_of(const Json& answer) {
  const Bytes bytes = from_base64url(answer["response"]["attestationObject"].get<std::string>()).value();
  return cbor::decode(bytes).value();
}

TEST(ClientData, OriginFromTheCallerInTheStandardsOrder) {
  // The challenge bytes {0, 1, 2} appear as "AAEC", and the fields always come in the order type,
  // challenge, origin, crossOrigin.
  EXPECT_EQ(client_data_json("webauthn.get", Bytes{0, 1, 2}, "https://vault.example.com"),
            R"({"type":"webauthn.get","challenge":"AAEC","origin":"https://vault.example.com","crossOrigin":false})");
  // Only quote, backslash and controls are escaped (CCDToString).
  EXPECT_EQ(client_data_json("t\"\\\x01/\xC3\xA9", Bytes{}, "o"),
            "{\"type\":\"t\\\"\\\\\\u0001/\xC3\xA9\",\"challenge\":\"\",\"origin\":\"o\",\"crossOrigin\":false}");
}

TEST(ClientData, TheRequestCarriesTheHashOfWhatThePageGets) {
  // The rpId "example.com" is granted because it is a registrable suffix of vault.example.com. The
  // hash below is taken over exactly the client_data_json text.
  Result<PreparedCeremony> prepared = prepare_get(vault(), Json{{"challenge", "AAEC"}, {"rpId", "example.com"}});
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared.value().client_data_json,
            R"({"type":"webauthn.get","challenge":"AAEC","origin":"https://vault.example.com","crossOrigin":false})");
  // SHA-256 of that text, computed with Python's hashlib.
  EXPECT_EQ(hex_of(prepared.value().request.client_data_hash),
            "26b177dd5c713f78414b6b06c2d7c23de773fbe89aa00fe952aea4bfd03affad");
  EXPECT_EQ(prepared.value().request.rp_id, "example.com");
  EXPECT_EQ(prepared.value().request.kind, shell::SecurityKeyCeremony::get_assertion);
}

TEST(Prf, SaltIsTheHashOfTheLabelledInput) {
  // SHA-256("WebAuthn PRF" || 0x00 || input), computed with Python's hashlib.
  struct Case {
    Bytes input;
    const char* salt;
  };
  const Case cases[] = {
      {{}, "6a7e64b2aa34c92736143a062fa149aff1bd8bb3f7ee6f346885481f9414a3d3"},
      {bytes_of("vault-unlock"),
       "5dbccfa39cd13c549bb47e92ee86588d9e9fdfae98811944fcbb55f81c2a81b9"},
  };
  // The empty-input salt is also the first salt expected in the next test.
  for (const Case& c : cases) EXPECT_EQ(hex_of(prf_salt(c.input)), c.salt);
}

TEST(Prf, SaltsReachTheKeyAndResultsComeBackAsFirstAndSecond) {
  // "first" is the empty base64url string, meaning an empty input, so salt1 equals the empty-input
  // salt. "second" carries "vault-unlock".
  Json options = {{"challenge", "AAEC"},
                  {"allowCredentials", {{{"type", "public-key"}, {"id", "wP_u"}}}},
                  {"extensions", {{"prf", {{"eval", {{"first", ""}, {"second", base64url(as_bytes("vault-unlock"))}}}}}}}};
  Result<PreparedCeremony> prepared = prepare_get(vault(), options);
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_TRUE(prepared.value().request.hmac_salt1 && prepared.value().request.hmac_salt2);
  EXPECT_EQ(hex_of(*prepared.value().request.hmac_salt1), "6a7e64b2aa34c92736143a062fa149aff1bd8bb3f7ee6f346885481f9414a3d3");
  EXPECT_EQ(hex_of(*prepared.value().request.hmac_salt2), "5dbccfa39cd13c549bb47e92ee86588d9e9fdfae98811944fcbb55f81c2a81b9");

  // The only credential offered has an input of its own: that one counts.
  options["extensions"]["prf"]["evalByCredential"] = {{"wP_u", {{"first", base64url(as_bytes("vault-unlock"))}}}};
  // The evalByCredential entry keyed by "wP_u" takes over from eval. It has only a first input, so
  // no second salt is sent.
  prepared = prepare_get(vault(), options);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(hex_of(*prepared.value().request.hmac_salt1), "5dbccfa39cd13c549bb47e92ee86588d9e9fdfae98811944fcbb55f81c2a81b9");
  EXPECT_FALSE(prepared.value().request.hmac_salt2);

  SecurityKeyOutcome outcome;
  outcome.status = SecurityKeyStatus::ok;
  // 37 bytes is the shortest authenticator data: the hash, the flags and the counter, with no
  // attested credential.
  outcome.authenticator_data = Bytes(37, 0x01);
  outcome.signature = {0x30, 0x01};
  // A 64-byte output: the first 32 bytes (0x22) become prf "first" and the last 32 (0x33) become
  // "second".
  outcome.hmac_secret = Bytes(64, 0x22);
  std::fill(outcome.hmac_secret.begin() + 32, outcome.hmac_secret.end(), 0x33);
  Result<Json> answer = encode_outcome(prepared.value(), outcome);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value()["clientExtensionResults"]["prf"]["results"]["first"], base64url(Bytes(32, 0x22)));
  EXPECT_EQ(answer.value()["clientExtensionResults"]["prf"]["results"]["second"], base64url(Bytes(32, 0x33)));
  // The key named no credential: it used the only one offered.
  EXPECT_EQ(answer.value()["id"], "wP_u");
}

TEST(Registration, AttestationNoneRemovesTheStatementAndZeroesTheAaguid) {
  Result<PreparedCeremony> prepared = prepare_create(vault(), creation("none"));
  ASSERT_TRUE(prepared) << prepared.error();
  Result<Json> answer = encode_outcome(prepared.value(), made(true));
  ASSERT_TRUE(answer) << answer.error();
  const cbor::Value object = attestation_object_of(answer.value());
  EXPECT_EQ(*object.find("fmt")->text(), "none");
  EXPECT_TRUE(object.find("attStmt")->map()->empty());
  const Bytes& auth_data = *object.find("authData")->bytes();
  const std::optional<AuthenticatorData> parsed = parse_authenticator_data(auth_data);
  ASSERT_TRUE(parsed && parsed->credential);
  EXPECT_EQ(parsed->credential->aaguid, Bytes(16, 0));
  // Nothing else of the key's data changes.
  Bytes expected = registration_data(true);
  // Only the 16 AAGUID bytes are zeroed in the expected copy, so any other change to the key's
  // data breaks equality.
  std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(kAaguidOffset), kAaguidBytes, std::uint8_t{0});
  EXPECT_EQ(auth_data, expected);
  EXPECT_EQ(answer.value()["response"]["authenticatorData"], base64url(expected));
  // The map's keys in CTAP's canonical order.
  const cbor::Map& entries = *object.map();
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(*entries[0].first.text(), "fmt");
  EXPECT_EQ(*entries[1].first.text(), "attStmt");
  EXPECT_EQ(*entries[2].first.text(), "authData");
}

TEST(Registration, DirectAttestationKeepsTheKeysStatement) {
  Result<PreparedCeremony> prepared = prepare_create(vault(), creation("direct"));
  ASSERT_TRUE(prepared) << prepared.error();
  Result<Json> answer = encode_outcome(prepared.value(), made(false));
  ASSERT_TRUE(answer) << answer.error();
  const cbor::Value object = attestation_object_of(answer.value());
  EXPECT_EQ(*object.find("fmt")->text(), "packed");
  // With direct attestation the statement, re-encoded, must equal the key's bytes exactly, and
  // authData keeps its AAGUID of 0x11 bytes.
  EXPECT_EQ(cbor::encode(*object.find("attStmt")), made(false).attestation_statement);
  EXPECT_EQ(*object.find("authData")->bytes(), registration_data(false));
}

TEST(Registration, AnswerHasTheStandardsShape) {
  Result<PreparedCeremony> prepared = prepare_create(vault(), creation("none"));
  ASSERT_TRUE(prepared) << prepared.error();
  Result<Json> answer = encode_outcome(prepared.value(), made(true));
  ASSERT_TRUE(answer) << answer.error();
  const Json& a = answer.value();
  EXPECT_EQ(a["id"], "wP_u");
  EXPECT_EQ(a["rawId"], "wP_u");
  EXPECT_EQ(a["type"], "public-key");
  // made() sets no attachment or transports, so "cross-platform" and "usb" come from
  // encode_outcome itself.
  EXPECT_EQ(a["authenticatorAttachment"], "cross-platform");
  EXPECT_EQ(a["response"]["clientDataJSON"],
            base64url(as_bytes(R"({"type":"webauthn.create","challenge":"AAEC","origin":"https://vault.example.com","crossOrigin":false})")));
  EXPECT_EQ(a["response"]["publicKeyAlgorithm"], -7);
  EXPECT_EQ(a["response"]["transports"], Json::array({"usb"}));
  // RFC 5480's P-256 SubjectPublicKeyInfo header, then the uncompressed point.
  EXPECT_EQ(hex_of(from_base64url(a["response"]["publicKey"].get<std::string>()).value()),
            "3059301306072a8648ce3d020106082a8648ce3d030107034200" "04" + hex_of(kX) + hex_of(kY));
  // rk is true because made() reports discoverable. prf.enabled is true with made(true), whose
  // authenticator data carries hmac-secret: true.
  EXPECT_EQ(a["clientExtensionResults"], (Json{{"credProps", {{"rk", true}}}, {"prf", {{"enabled", true}}}}));
  // rp.id defaults to the caller's host, and the request carries what the page asked.
  EXPECT_EQ(prepared.value().request.rp_id, "vault.example.com");
  EXPECT_EQ(prepared.value().request.algorithms, std::vector<std::int64_t>{-7});
  // Set because creation() asks for the prf extension.
  EXPECT_TRUE(prepared.value().request.hmac_secret_create);
  EXPECT_EQ(prepared.value().request.timeout_ms, kDefaultTimeoutMs);
}

TEST(Registration, CredPropsSaysWhetherTheKeyWasAskedToKeepTheCredential) {
  struct Case {
    const char* name;
    Json selection;
    shell::SecurityKeyPreference asked;
    bool kept;  // what the backend reports the key was asked to make
  };
  const Case cases[] = {
      {"requireResidentKey", {{"requireResidentKey", true}}, shell::SecurityKeyPreference::required, true},
      {"residentKey required", {{"residentKey", "required"}}, shell::SecurityKeyPreference::required, true},
      {"preferred, a key that keeps them", {{"residentKey", "preferred"}}, shell::SecurityKeyPreference::preferred, true},
      {"preferred, a key that cannot", {{"residentKey", "preferred"}}, shell::SecurityKeyPreference::preferred, false},
      {"discouraged", {{"residentKey", "discouraged"}}, shell::SecurityKeyPreference::discouraged, false},
      {"nothing said", Json::object(), shell::SecurityKeyPreference::discouraged, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json options = creation("none");
    options["authenticatorSelection"] = c.selection;
    Result<PreparedCeremony> prepared = prepare_create(vault(), options);
    ASSERT_TRUE(prepared) << prepared.error();
    // requireResidentKey true maps to required, and an empty selection maps to discouraged.
    EXPECT_EQ(prepared.value().request.resident_key, c.asked);
    SecurityKeyOutcome outcome = made(false);
    // rk follows what the outcome reports, not the preference, so "preferred" gives rk false when
    // the key could not keep the credential.
    outcome.discoverable = c.kept;
    Result<Json> answer = encode_outcome(prepared.value(), outcome);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer.value()["clientExtensionResults"]["credProps"], (Json{{"rk", c.kept}}));
  }
  // Not asked for, not answered.
  Json options = creation("none");
  // Without a credProps request, the answer has no credProps entry.
  options["extensions"].erase("credProps");
  Result<Json> answer = encode_outcome(prepare_create(vault(), options).value(), made(false));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer.value()["clientExtensionResults"].contains("credProps"));
}

TEST(PublicKey, OtherKeyTypesAndUnknownOnes) {
  const Bytes ed(32, 0x0E);
  // An Ed25519 COSE key (kty 1, alg -8, curve 6) with a 32-byte x becomes a fixed prefix followed
  // by the raw key.
  EXPECT_EQ(hex_of(subject_public_key_info(cbor::Map{{1, 1}, {3, -8}, {-1, 6}, {-2, ed}}).value()),
            "302a300506032b6570032100" + hex_of(ed));
  // RSA: modulus with its sign byte added, exponent 65537.
  Bytes n(256, 0xC3);
  const Bytes rsa = subject_public_key_info(cbor::Map{{1, 3}, {3, -257}, {-1, n}, {-2, Bytes{1, 0, 1}}}).value();
  EXPECT_EQ(hex_of(std::span(rsa).first(19)), "30820122300d06092a864886f70d0101010500");
  EXPECT_EQ(hex_of(std::span(rsa).last(5)), "0203010001");
  // Curve label 7 is refused, and so is an x coordinate one byte short of 32.
  EXPECT_FALSE(subject_public_key_info(cbor::Map{{1, 2}, {-1, 7}, {-2, kX}, {-3, kY}}));  // unknown curve
  EXPECT_FALSE(subject_public_key_info(cbor::Map{{1, 2}, {-1, 1}, {-2, Bytes(31, 1)}, {-3, kY}}));  // short x
}

TEST(Ceremony, OutcomesBecomeTheStandardsErrors) {
  struct Case {
    SecurityKeyStatus status;
    const char* error;
  };
  // Only invalid_state and not_supported keep names of their own. Cancel, timeout, refusal, PIN
  // block and generic error all become NotAllowedError, so the page cannot tell them apart.
  const Case cases[] = {
      {SecurityKeyStatus::cancelled, kNotAllowedError},   {SecurityKeyStatus::timed_out, kNotAllowedError},
      {SecurityKeyStatus::not_allowed, kNotAllowedError}, {SecurityKeyStatus::pin_blocked, kNotAllowedError},
      {SecurityKeyStatus::error, kNotAllowedError},       {SecurityKeyStatus::invalid_state, kInvalidStateError},
      {SecurityKeyStatus::not_supported, kNotSupportedError},
  };
  // One prepared ceremony serves every status, since only the outcome changes between rows.
  const PreparedCeremony prepared = prepare_create(vault(), creation("none")).value();
  for (const Case& c : cases) {
    SecurityKeyOutcome outcome = made(false);
    outcome.status = c.status;
    Result<Json> answer = encode_outcome(prepared, outcome);
    ASSERT_FALSE(answer);
    EXPECT_EQ(failure_name(answer.error()), c.error) << static_cast<int>(c.status);
  }
  // A key's answer that does not parse is refused, not passed on.
  SecurityKeyOutcome truncated = made(false);
  // 60 bytes keeps the 58-byte header through the credential id (32+1+4+16+2+3) plus two bytes of
  // the COSE key, so parsing the key fails.
  truncated.authenticator_data.resize(60);
  EXPECT_EQ(failure_name(encode_outcome(prepared, truncated).error()), kNotAllowedError);
}

TEST(Ceremony, RequestRulesBeforeAnyKeyIsAsked) {
  struct Case {
    const char* name;
    Json options;
    const char* error;
  };
  Json unsupported = creation("none");
  // -65535 is the only algorithm offered and it is not supported, so prepare_create refuses before
  // any key is asked.
  unsupported["pubKeyCredParams"] = {{{"type", "public-key"}, {"alg", -65535}}};
  Json foreign = creation("none");
  foreign["rp"]["id"] = "evil.test";
  Json platform = creation("none");
  platform["authenticatorSelection"] = {{"authenticatorAttachment", "platform"}};
  const Case cases[] = {
      {"no supported algorithm", unsupported, kNotSupportedError},
      {"a foreign rp.id", foreign, kSecurityError},
      {"a platform authenticator", platform, kNotAllowedError},
  };
  for (const Case& c : cases) {
    Result<PreparedCeremony> prepared = prepare_create(vault(), c.options);
    ASSERT_FALSE(prepared) << c.name;
    EXPECT_EQ(failure_name(prepared.error()), c.error) << c.name;
  }
  // An empty list means ES256 then RS256; timeouts are kept within bounds.
  Json defaults = creation("none");
  defaults["pubKeyCredParams"] = Json::array();
  // A timeout of 1 ms is below the minimum and is raised to kMinTimeoutMs.
  defaults["timeout"] = 1;
  Result<PreparedCeremony> prepared = prepare_create(vault(), defaults);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared.value().request.algorithms, (std::vector<std::int64_t>{-7, -257}));
  EXPECT_EQ(prepared.value().request.timeout_ms, kMinTimeoutMs);
  // An insecure page gets nothing, whatever it asks.
  const CallerOrigin insecure = caller_origin("http://vault.example.com/").value();
  // The insecure origin is refused even with minimal options that would otherwise be accepted.
  EXPECT_EQ(failure_name(prepare_get(insecure, Json{{"challenge", "AAEC"}}).error()), kSecurityError);
}

TEST(Cbor, RoundTripsAndRefusesWhatKeysNeverSend) {
  // The values need different CBOR head sizes: 1<<40 needs an 8-byte argument, 65536 a 4-byte one
  // and -300 a 2-byte one. cbor::Value() supplies a null.
  const cbor::Value value = cbor::Map{{1, -1}, {"t", "x"}, {"b", Bytes{1, 2}}, {"a", cbor::Array{true, false, cbor::Value()}},
                                      {2, std::int64_t{1} << 40}, {-300, 65536}};
  EXPECT_EQ(cbor::decode(cbor::encode(value)), value);
  // -257 is major type 1 with argument 256, giving head 0x39 then 0x0100. 500 is major type 0,
  // giving 0x19 then 0x01f4.
  EXPECT_EQ(hex_of(cbor::encode(cbor::Value(-257))), "390100");
  EXPECT_EQ(hex_of(cbor::encode(cbor::Value(500))), "1901f4");
  struct Case {
    const char* name;
    const char* bytes;
  };
  const Case refused[] = {
      {"indefinite array", "9f01ff"}, {"a tag", "c101"}, {"a float", "f93c00"}, {"truncated bytes", "4301"},
      {"a count beyond the input", "9b00000000ffffffff"}, {"trailing bytes", "0101"}, {"empty", ""},
      {"integer beyond int64", "1bffffffffffffffff"},
  };
  // Each refused input must yield no value. hex("") gives an empty input.
  for (const Case& c : refused) EXPECT_FALSE(cbor::decode(hex(c.bytes))) << c.name;
  // Nesting is bounded.
  Bytes deep(100, 0x81);
  deep.push_back(0x01);
  EXPECT_FALSE(cbor::decode(deep));
}

}  // namespace
}  // namespace kelvo::webauthn
