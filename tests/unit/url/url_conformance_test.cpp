// Runs the web-platform-tests URL data (urltestdata.json, toascii.json) through the
// parser and checks every field of every case.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <utility>

#include "json/json.h"
#include "url/url.h"

namespace kelvo::url {
namespace {

using json::Json;

const std::string kDataDir = KELVO_SOURCE_DIR "/tests/data/url/";

// Cases this build cannot pass, by input, each with the reason. None at present:
// the differences between this ICU's Unicode data and the current IDNA table that
// the data exercises are handled in the parser.
struct KnownFailure {
  std::string_view input;
  std::string_view reason;
};
constexpr std::array<KnownFailure, 0> kKnownUrlFailures{};
constexpr std::array<KnownFailure, 0> kKnownToAsciiFailures{};

bool is_known(std::span<const KnownFailure> list, const std::string& input) {
  return std::any_of(list.begin(), list.end(), [&](const KnownFailure& k) { return k.input == input; });
}

Json load(const std::string& name) {
  std::ifstream in(kDataDir + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Json data = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  return data;
}

// Describes how the parse of one urltestdata case differs from the expectation;
// empty when it matches.
std::string url_case_mismatch(const Json& test) {
  const std::string input = test["input"].get<std::string>();
  std::optional<Url> base;
  std::optional<Url> result;
  bool base_failed = false;
  if (test["base"].is_string()) {
    base = parse(test["base"].get<std::string>());
    base_failed = !base;
  }
  if (!base_failed) result = parse(input, base ? &*base : nullptr);

  const bool expect_failure = test.contains("failure") && test["failure"].get<bool>();
  if (expect_failure) return result ? "parsed as " + result->href() + ", expected failure" : "";
  if (!result) return "failed to parse";

  const std::pair<const char*, std::string> fields[] = {
      {"href", result->href()},         {"origin", result->origin()},     {"protocol", result->protocol()},
      {"username", result->username()}, {"password", result->password()}, {"host", result->host()},
      {"hostname", result->hostname()}, {"port", result->port()},         {"pathname", result->pathname()},
      {"search", result->search()},     {"hash", result->hash()},
  };
  std::string mismatch;
  for (const auto& [name, actual] : fields) {
    if (!test.contains(name)) continue;
    const std::string expected = test[name].get<std::string>();
    if (actual != expected) mismatch += std::string(name) + ": got \"" + actual + "\", expected \"" + expected + "\"; ";
  }
  return mismatch;
}

TEST(UrlConformance, UrlTestData) {
  const Json data = load("urltestdata.json");
  ASSERT_TRUE(data.is_array()) << "cannot read " << kDataDir << "urltestdata.json";
  int total = 0;
  int passed = 0;
  for (const Json& test : data) {
    if (!test.is_object()) continue;
    ++total;
    const std::string mismatch = url_case_mismatch(test);
    if (mismatch.empty()) {
      ++passed;
      continue;
    }
    const std::string input = test["input"].get<std::string>();
    if (!is_known(kKnownUrlFailures, input)) {
      ADD_FAILURE() << "input " << json::quote(input) << " base " << test["base"].dump() << ": " << mismatch;
    }
  }
  std::cout << "URL conformance: urltestdata.json " << passed << "/" << total << " passed" << std::endl;
  EXPECT_GT(total, 0);
}

// A toascii case's expected result, checked as the host of an https URL and, where
// the output is a host, against domain_to_ascii directly.
std::string toascii_case_mismatch(const Json& test) {
  const std::string input = test["input"].get<std::string>();
  const bool expect_failure = test["output"].is_null();
  std::string mismatch;

  auto url = parse("https://" + input + "/x");
  if (expect_failure) {
    if (url) mismatch += "URL host " + json::quote(url->host()) + ", expected failure; ";
  } else {
    const std::string output = test["output"].get<std::string>();
    if (!url) {
      mismatch += "URL failed to parse; ";
    } else if (url->host() != output || url->hostname() != output || url->pathname() != "/x") {
      mismatch += "URL host " + json::quote(url->host()) + "; ";
    }
    auto ascii = domain_to_ascii(input);
    if (ascii != output) mismatch += "domain_to_ascii gave " + (ascii ? json::quote(*ascii) : "failure") + "; ";
  }
  return mismatch;
}

TEST(UrlConformance, ToAscii) {
  const Json data = load("toascii.json");
  ASSERT_TRUE(data.is_array()) << "cannot read " << kDataDir << "toascii.json";
  int total = 0;
  int passed = 0;
  for (const Json& test : data) {
    if (!test.is_object()) continue;
    ++total;
    const std::string mismatch = toascii_case_mismatch(test);
    if (mismatch.empty()) {
      ++passed;
      continue;
    }
    const std::string input = test["input"].get<std::string>();
    if (!is_known(kKnownToAsciiFailures, input)) {
      ADD_FAILURE() << "input " << json::quote(input) << ": " << mismatch;
    }
  }
  std::cout << "URL conformance: toascii.json " << passed << "/" << total << " passed" << std::endl;
  EXPECT_GT(total, 0);
}

}  // namespace
}  // namespace kelvo::url
