/*
 * Tests for reading the page's WebAuthn creation and request options and for the base64url
 * helpers. Each test starts from one of two valid option objects, either reads it whole or breaks
 * one member, and checks the parsed fields or the name of the error. A fresh copy is built for
 * every case, so no change carries into the next one.
 */
#include "webauthn/options.h"

#include "webauthn/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kelvo::webauthn {
namespace {

using json::Json;
using shell::SecurityKeyPreference;

// Every member is valid and set to a value other than its default, so a reader that drops a member
// fails the full-read test. The entry of type "future-type" must be skipped rather than refused.
// "AQID" decodes to 1, 2, 3 and "qrvM" decodes to 0xAA 0xBB 0xCC.
Json creation() {
  return Json::parse(R"({
    "rp": {"id": "example.com", "name": "Example"},
    "user": {"id": "AQID", "name": "ada@example.com", "displayName": "Ada"},
    "challenge": "AAECAwQFBgcICQoLDA0ODw",
    "pubKeyCredParams": [{"type": "public-key", "alg": -7}, {"type": "future-type", "alg": -8},
                         {"type": "public-key", "alg": -257}],
    "timeout": 60000,
    "excludeCredentials": [{"type": "public-key", "id": "qrvM", "transports": ["usb"]}],
    "authenticatorSelection": {"residentKey": "required", "userVerification": "required"},
    "attestation": "direct",
    "extensions": {"credProps": true, "prf": {}}
  })");
}

// The single evalByCredential key "qrvM" is also the one allowed credential id, which the
// malformed cases depend on when they remove that list or change the key.
Json request() {
  return Json::parse(R"({
    "challenge": "AAECAwQFBgcICQoLDA0ODw",
    "rpId": "example.com",
    "timeout": 30000,
    "allowCredentials": [{"type": "public-key", "id": "qrvM"}],
    "userVerification": "discouraged",
    "extensions": {"prf": {"eval": {"first": "AQ"}, "evalByCredential": {"qrvM": {"first": "Ag", "second": "Aw"}}}}
  })");
}

TEST(CreationOptions, ReadsEveryMemberThePageGave) {
  Result<CreationOptions> read = read_creation_options(creation());
  ASSERT_TRUE(read) << read.error();
  const CreationOptions& o = read.value();
  EXPECT_EQ(o.rp_id, "example.com");
  EXPECT_EQ(o.rp_name, "Example");
  EXPECT_EQ(o.user.id, (Bytes{1, 2, 3}));
  EXPECT_EQ(o.user.name, "ada@example.com");
  EXPECT_EQ(o.user.display_name, "Ada");
  // The 22-character challenge carries 132 bits, which is 16 whole bytes plus 4 trailing zero
  // bits.
  EXPECT_EQ(o.challenge.size(), 16U);
  // Entries of another type are skipped, the order of the rest kept.
  EXPECT_EQ(o.algorithms, (std::vector<std::int64_t>{-7, -257}));
  EXPECT_EQ(o.timeout_ms, 60000U);
  EXPECT_EQ(o.exclude_credentials, (std::vector<Bytes>{{0xAA, 0xBB, 0xCC}}));
  EXPECT_EQ(o.resident_key, SecurityKeyPreference::required);
  EXPECT_EQ(o.user_verification, SecurityKeyPreference::required);
  EXPECT_EQ(o.attestation, Attestation::direct);
  EXPECT_TRUE(o.cred_props);
  EXPECT_TRUE(o.prf);
}

// Each case edits a fresh fixture and states the three enums that should come out. The defaults
// when a member is missing are discouraged for the resident key, preferred for user verification
// and none for attestation.
TEST(CreationOptions, DefaultsAndTheOlderResidentKeyFlag) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    SecurityKeyPreference resident;
    SecurityKeyPreference verification;
    Attestation attestation;
  };
  const Case cases[] = {
      {"no selection: discouraged, preferred, none",
       [](Json& o) { o.erase("authenticatorSelection"); o.erase("attestation"); },
       SecurityKeyPreference::discouraged, SecurityKeyPreference::preferred, Attestation::none},
      {"requireResidentKey alone asks for one",
       [](Json& o) { o["authenticatorSelection"] = {{"requireResidentKey", true}}; },
       SecurityKeyPreference::required, SecurityKeyPreference::preferred, Attestation::direct},
      {"residentKey wins over requireResidentKey",
       [](Json& o) { o["authenticatorSelection"] = {{"requireResidentKey", true}, {"residentKey", "discouraged"}}; },
       SecurityKeyPreference::discouraged, SecurityKeyPreference::preferred, Attestation::direct},
      {"unknown enum values are ignored, as DOMString enums are",
       [](Json& o) {
         // Unrecognised strings fall back to those same defaults instead of failing the read.
         o["authenticatorSelection"] = {{"residentKey", "sometimes"}, {"userVerification", "maybe"}};
         o["attestation"] = "loud";
       },
       SecurityKeyPreference::discouraged, SecurityKeyPreference::preferred, Attestation::none},
  };
  for (const Case& c : cases) {
    Json options = creation();
    c.change(options);
    Result<CreationOptions> read = read_creation_options(options);
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    EXPECT_EQ(read.value().resident_key, c.resident) << c.name;
    EXPECT_EQ(read.value().user_verification, c.verification) << c.name;
    EXPECT_EQ(read.value().attestation, c.attestation) << c.name;
  }
}

// Shared by both malformed-options tests. The expected error is compared against failure_name of
// the returned error.
struct Malformed {
  const char* name;
  std::function<void(Json&)> change;
  const char* error;  // the failure's name
};

// Each case breaks exactly one thing in a valid fixture. Every case yields a TypeError except
// evalByCredential at registration, which is rejected as not supported.
TEST(CreationOptions, MalformedOptionsFailAsTheBindingsWould) {
  const Malformed cases[] = {
      {"not an object", [](Json& o) { o = Json::array(); }, kTypeError},
      {"rp missing", [](Json& o) { o.erase("rp"); }, kTypeError},
      {"rp.name missing", [](Json& o) { o["rp"].erase("name"); }, kTypeError},
      {"rp.id a number", [](Json& o) { o["rp"]["id"] = 5; }, kTypeError},
      {"user missing", [](Json& o) { o.erase("user"); }, kTypeError},
      {"user.id empty", [](Json& o) { o["user"]["id"] = ""; }, kTypeError},
      {"user.id over 64 bytes", [](Json& o) { o["user"]["id"] = std::string(88, 'A'); }, kTypeError},
      {"user.id not base64url", [](Json& o) { o["user"]["id"] = "AQ=="; }, kTypeError},
      {"user.displayName missing", [](Json& o) { o["user"].erase("displayName"); }, kTypeError},
      {"user.name too long", [](Json& o) { o["user"]["name"] = std::string(kMaxTextBytes + 1, 'a'); }, kTypeError},
      {"challenge missing", [](Json& o) { o.erase("challenge"); }, kTypeError},
      {"challenge a list", [](Json& o) { o["challenge"] = Json::array({1, 2}); }, kTypeError},
      {"challenge over the bound", [](Json& o) { o["challenge"] = std::string(2000, 'A'); }, kTypeError},
      {"pubKeyCredParams missing", [](Json& o) { o.erase("pubKeyCredParams"); }, kTypeError},
      {"pubKeyCredParams an object", [](Json& o) { o["pubKeyCredParams"] = Json::object(); }, kTypeError},
      {"alg missing", [](Json& o) { o["pubKeyCredParams"][0].erase("alg"); }, kTypeError},
      {"alg a fraction", [](Json& o) { o["pubKeyCredParams"][0]["alg"] = -7.5; }, kTypeError},
      {"alg beyond a long", [](Json& o) { o["pubKeyCredParams"][0]["alg"] = 1LL << 40; }, kTypeError},
      {"too many params", [](Json& o) {
         o["pubKeyCredParams"] = Json::array();
         // The loop condition <= builds kMaxAlgorithms + 1 entries, one past the limit.
         for (std::size_t i = 0; i <= kMaxAlgorithms; ++i) o["pubKeyCredParams"].push_back({{"type", "public-key"}, {"alg", -7}});
       }, kTypeError},
      {"timeout negative", [](Json& o) { o["timeout"] = -1; }, kTypeError},
      {"timeout a string", [](Json& o) { o["timeout"] = "60000"; }, kTypeError},
      {"excludeCredentials entry without id", [](Json& o) { o["excludeCredentials"][0].erase("id"); }, kTypeError},
      {"excludeCredentials id over 1023 bytes", [](Json& o) { o["excludeCredentials"][0]["id"] = std::string(1400, 'A'); }, kTypeError},
      {"too many excluded credentials", [](Json& o) {
         // The fixture already holds one excluded credential, so appending kMaxCredentials more
         // reaches kMaxCredentials + 1.
         for (std::size_t i = 0; i < kMaxCredentials; ++i) o["excludeCredentials"].push_back({{"type", "public-key"}, {"id", "AQ"}});
       }, kTypeError},
      {"authenticatorSelection a string", [](Json& o) { o["authenticatorSelection"] = "yes"; }, kTypeError},
      {"requireResidentKey a string", [](Json& o) { o["authenticatorSelection"]["requireResidentKey"] = "true"; }, kTypeError},
      {"credProps a string", [](Json& o) { o["extensions"]["credProps"] = "true"; }, kTypeError},
      {"prf.eval without first", [](Json& o) { o["extensions"]["prf"]["eval"] = Json::object(); }, kTypeError},
      {"prf.evalByCredential at registration", [](Json& o) {
         // An evalByCredential map is only meaningful when getting a credential, so here it gives
         // NotSupportedError rather than TypeError.
         o["extensions"]["prf"]["evalByCredential"] = {{"qrvM", {{"first", "AQ"}}}};
       }, kNotSupportedError},
  };
  for (const Malformed& c : cases) {
    Json options = creation();
    c.change(options);
    Result<CreationOptions> read = read_creation_options(options);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(failure_name(read.error()), c.error) << c.name << ": " << read.error();
  }
}

// prf_eval_by_credential is a list of pairs: the decoded credential id, then its eval inputs. Here
// "Aw" decodes to the single byte 3.
TEST(RequestOptions, ReadsEveryMemberThePageGave) {
  Result<RequestOptions> read = read_request_options(request());
  ASSERT_TRUE(read) << read.error();
  const RequestOptions& o = read.value();
  EXPECT_EQ(o.rp_id, "example.com");
  EXPECT_EQ(o.timeout_ms, 30000U);
  EXPECT_EQ(o.allow_credentials, (std::vector<Bytes>{{0xAA, 0xBB, 0xCC}}));
  EXPECT_EQ(o.user_verification, SecurityKeyPreference::discouraged);
  ASSERT_TRUE(o.prf_eval);
  EXPECT_EQ(o.prf_eval->first, Bytes{1});
  ASSERT_EQ(o.prf_eval_by_credential.size(), 1U);
  EXPECT_EQ(o.prf_eval_by_credential[0].first, (Bytes{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(o.prf_eval_by_credential[0].second.second, Bytes{3});
}

// With only a challenge given, rp_id stays empty, no credentials are listed, user verification
// takes its preferred default and no PRF is requested.
TEST(RequestOptions, MinimalOptionsAskForADiscoverableCredential) {
  Result<RequestOptions> read = read_request_options(Json{{"challenge", "AAEC"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read.value().rp_id);
  EXPECT_TRUE(read.value().allow_credentials.empty());
  EXPECT_EQ(read.value().user_verification, SecurityKeyPreference::preferred);
  EXPECT_FALSE(read.value().prf);
}

// Key problems inside evalByCredential give SyntaxError. "a+b" uses a character outside base64url,
// and "AQID" is not among the allowed credentials. Dropping allowCredentials while the map remains
// gives NotSupportedError.
TEST(RequestOptions, MalformedOptionsFailAsTheBindingsWould) {
  const Malformed cases[] = {
      {"challenge missing", [](Json& o) { o.erase("challenge"); }, kTypeError},
      {"challenge padded", [](Json& o) { o["challenge"] = "AAE="; }, kTypeError},
      {"rpId a boolean", [](Json& o) { o["rpId"] = true; }, kTypeError},
      {"allowCredentials an object", [](Json& o) { o["allowCredentials"] = Json::object(); }, kTypeError},
      {"allowCredentials entry without type", [](Json& o) { o["allowCredentials"][0].erase("type"); }, kTypeError},
      {"transports not a list", [](Json& o) { o["allowCredentials"][0]["transports"] = "usb"; }, kTypeError},
      {"prf an array", [](Json& o) { o["extensions"]["prf"] = Json::array(); }, kTypeError},
      {"prf.eval.second not a buffer", [](Json& o) { o["extensions"]["prf"]["eval"]["second"] = 7; }, kTypeError},
      {"evalByCredential key not base64url", [](Json& o) {
         o["extensions"]["prf"]["evalByCredential"] = {{"a+b", {{"first", "AQ"}}}};
       }, kSyntaxError},
      {"evalByCredential key not allowed", [](Json& o) {
         o["extensions"]["prf"]["evalByCredential"] = {{"AQID", {{"first", "AQ"}}}};
       }, kSyntaxError},
      {"evalByCredential without allowCredentials", [](Json& o) { o.erase("allowCredentials"); }, kNotSupportedError},
  };
  for (const Malformed& c : cases) {
    Json options = request();
    c.change(options);
    Result<RequestOptions> read = read_request_options(options);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(failure_name(read.error()), c.error) << c.name << ": " << read.error();
  }
}

// Lengths 0 to 7 cover every remainder modulo 3 with and without padding. Bytes starting at 0xF8
// set the top bits, which forces the '-' and '_' characters to appear.
TEST(Base64url, RoundTripsAndRefusesOtherSpellings) {
  for (std::size_t n = 0; n < 8; ++n) {
    Bytes bytes;
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(0xF8 + i));
    EXPECT_EQ(from_base64url(base64url(bytes)), bytes) << n;
  }
  // 0xFB 0xFF splits into the 6-bit groups 62, 63 and 60, which spell "-", "_" and "8", with no
  // padding.
  EXPECT_EQ(base64url(Bytes{0xFB, 0xFF}), "-_8");
  // These are refused in turn: padding, a length that leaves a single character over, a space, the
  // standard '+' alphabet, and "AR", whose last character leaves nonzero bits where "AQ" leaves
  // zeros.
  for (const char* wrong : {"AQ==", "A", "AQ I", "A+8", "AR"}) EXPECT_FALSE(from_base64url(wrong)) << wrong;
}

}  // namespace
}  // namespace kelvo::webauthn
