#include "setup/server_address.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace kelvo::setup {
namespace {

constexpr char kNotAUrl[] = "Enter a full address, like https://vault.example.com";
constexpr char kNotHttps[] = "The address must start with https://";

TEST(ServerAddress, Rules) {
  struct Case {
    const char* input;
    const char* href_or_error;  // expected href, or the rejection text
    const char* origin;         // nullptr when rejected
  } cases[] = {
      {"https://vault.example.com", "https://vault.example.com/", "https://vault.example.com"},
      {"  HTTP://LOCALHOST:8080 ", "http://localhost:8080/", "http://localhost:8080"},
      {"\t\nhttps://a.test/x\r\n", "https://a.test/x", "https://a.test"},
      {"\xE3\x80\x80https://a.test\xC2\xA0\xE2\x80\xA8", "https://a.test/", "https://a.test"},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000/", "http://127.0.0.1:3000"},
      {"http://127.1/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"https://a.test:443/p?q=1#frag", "https://a.test/p?q=1#frag", "https://a.test"},
      {"https://a.test:8443/", "https://a.test:8443/", "https://a.test:8443"},
      {"https://B\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example"},
      {"localhost:3000", kNotHttps, nullptr},
      {"http://example.com", kNotHttps, nullptr},
      {"http://[::1]:3000/", kNotHttps, nullptr},
      {"http://localhost./", kNotHttps, nullptr},
      {"http://localhost.evil.test/", kNotHttps, nullptr},
      {"ftp://a.test/", kNotHttps, nullptr},
      {"file:///etc/passwd", kNotHttps, nullptr},
      {"vault", kNotAUrl, nullptr},
      {"", kNotAUrl, nullptr},
      {"   ", kNotAUrl, nullptr},
      {"https://", kNotAUrl, nullptr},
      {"https://a b.test/", kNotAUrl, nullptr},
  };
  for (const auto& c : cases) {
    auto result = parse_server_url(c.input);
    if (c.origin == nullptr) {
      ASSERT_FALSE(result.ok()) << c.input;
      EXPECT_EQ(result.error(), c.href_or_error) << c.input;
    } else {
      ASSERT_TRUE(result.ok()) << c.input << ": " << result.error();
      EXPECT_EQ(result.value().href(), c.href_or_error) << c.input;
      EXPECT_EQ(server_origin(result.value()), c.origin) << c.input;
    }
  }
}

EnvLookup env_with(std::optional<std::string> kelvo_url) {
  return [kelvo_url](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "KELVO_URL") return kelvo_url;
    return std::nullopt;
  };
}

TEST(ServerAddress, EffectiveAddress) {
  const Settings stored{"https://stored.test/", "2026-11-07"};
  struct Case {
    const char* name;
    std::optional<std::string> kelvo_url;
    Settings settings;
    std::optional<std::string> expected;
  } cases[] = {
      {"stored address", std::nullopt, stored, "https://stored.test/"},
      {"nothing stored", std::nullopt, Settings{}, std::nullopt},
      {"stored address rejected", std::nullopt, Settings{"http://stored.test/", "v"}, std::nullopt},
      {"environment wins", "https://env.test", stored, "https://env.test/"},
      {"rejected environment does not fall back", "http://env.test", stored, std::nullopt},
      {"empty environment counts as set", "", stored, std::nullopt},
      {"non-Unicode environment counts as unset", std::string("https://env.test/\xFF"), stored,
       "https://stored.test/"},
  };
  for (const auto& c : cases) {
    auto address = effective_server_address(c.settings, env_with(c.kelvo_url));
    ASSERT_EQ(address.has_value(), c.expected.has_value()) << c.name;
    if (address) {
      EXPECT_EQ(address->href(), *c.expected) << c.name;
    }
  }
}

TEST(LegalVersion, ReadsOnlyAWellFormedVersion) {
  struct Case {
    const char* document;
    const char* expected;
  } cases[] = {
      {R"({"version":"2026-11-07","terms":{"x":[1,2]},"extra":null})", "2026-11-07"},
      {R"(  {"notice":"n","version":"v2"}  )", "v2"},
      {R"({"version":"a","version":"a"})", ""},
      {R"({"version":20261107})", ""},
      {R"({"version":null})", ""},
      {R"({"notice":"no version"})", ""},
      {R"(["2026-11-07"])", ""},
      {R"({"version":"v"} trailing)", ""},
      {"", ""},
      {"{", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(legal_version_of(c.document), c.expected) << c.document;
}

TEST(LegalVersion, CompiledInCopyMatchesTheSourceFile) {
  const std::string source = testing::read_file(std::filesystem::path(KELVO_SOURCE_DIR) / "assets/legal.json");
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(legal_version(), "2026-11-07");
  EXPECT_EQ(legal_version(), legal_version_of(source));
}

TEST(Acceptance, IsByteForByte) {
  const std::string current = legal_version();
  EXPECT_TRUE(setup_complete(Settings{std::nullopt, current}));
  EXPECT_FALSE(setup_complete(Settings{"https://a.test/", std::nullopt}));
  EXPECT_FALSE(setup_complete(Settings{"https://a.test/", current + " "}));
  EXPECT_FALSE(setup_complete(Settings{"https://a.test/", "2026-11-7"}));
  EXPECT_FALSE(setup_complete(Settings{"https://a.test/", "2025-01-01"}));
}

}  // namespace
}  // namespace kelvo::setup
