/*
 * Checks the rules for the server address and the legal terms version. A shared JSON table drives
 * parse_server_url and server_origin. effective_server_address is tried with a fake environment
 * over a stored Settings record. legal_version_of gets well-formed and malformed documents, and
 * setup_complete is shown to need the current version exactly.
 */
#include "setup/server_address.h"

#include "json/json.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kelvo::setup {
namespace {

// One table for the native rules and the wizard's copy of them (the browser tests
// read it too), so the two cannot drift apart.
TEST(ServerAddress, RulesOfTheSharedTable) {
  const json::Json table = json::Json::parse(
      testing::read_file(std::filesystem::path(KELVO_SOURCE_DIR) / "tests/data/server_addresses.json"));
  // Stops an empty table from passing with no checks run.
  ASSERT_GT(table["cases"].size(), 0U);
  for (const json::Json& row : table["cases"]) {
    const std::string name = row["name"].get<std::string>();
    auto result = parse_server_url(row["input"].get<std::string>());
    // A row holding "error" expects that exact message. Every other row expects both the parsed
    // href and its origin.
    if (row.contains("error")) {
      ASSERT_FALSE(result.ok()) << name;
      EXPECT_EQ(result.error(), row["error"].get<std::string>()) << name;
    } else {
      ASSERT_TRUE(result.ok()) << name << ": " << result.error();
      EXPECT_EQ(result.value().href(), row["href"].get<std::string>()) << name;
      EXPECT_EQ(server_origin(result.value()), row["origin"].get<std::string>()) << name;
    }
  }
}

// Builds a lookup that answers only for KELVO_URL. A nullopt argument stands for the variable
// being unset.
EnvLookup env_with(std::optional<std::string> kelvo_url) {
  return [kelvo_url](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "KELVO_URL") return kelvo_url;
    return std::nullopt;
  };
}

// The environment wins over the stored address. A rejected or empty environment value does not
// fall back to the stored one. A value that is not valid UTF-8 counts as unset, so the stored
// address is used.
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
    // Presence is compared first, so *c.expected is read only when the test also expects an
    // address.
    ASSERT_EQ(address.has_value(), c.expected.has_value()) << c.name;
    if (address) {
      EXPECT_EQ(address->href(), *c.expected) << c.name;
    }
  }
}

TEST(LegalVersion, ReadsOnlyAWellFormedVersion) {
  using namespace std::string_literals;
  struct Case {
    std::string document;
    const char* expected;
  } cases[] = {
      {R"({"version":"2026-11-07","terms":{"x":[1,2]},"extra":null})", "2026-11-07"},
      // Other members are skipped by grammar, whatever the library would make of them.
      {R"({"x":1e400,"y":"\udc00","version":"v3","z":-0.0e-999})", "v3"},
      {R"({"\udc00":1,"version":"v\u00e9"})", "v\xC3\xA9"},
      {R"({"version":"\udc00"})", ""},
      {R"({"version":"v","x":[1,2,]})", ""},
      {"{\"version\":\"v\"}\0garbage{["s, ""},
      {"{\"version\":\"v\0\"}"s, ""},
      {"{\"version\":\"v\"}\xFF", ""},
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

// The version built into the program must equal the one read from assets/legal.json in the source
// tree.
TEST(LegalVersion, CompiledInCopyMatchesTheSourceFile) {
  const std::string source = testing::read_file(std::filesystem::path(KELVO_SOURCE_DIR) / "assets/legal.json");
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(legal_version(), "2026-11-07");
  EXPECT_EQ(legal_version(), legal_version_of(source));
}

TEST(Acceptance, IsByteForByte) {
  const std::string current = legal_version();
  // An accepted version equal to legal_version is enough, even with no server address stored. A
  // trailing space or a differently padded version fails.
  EXPECT_TRUE(setup_complete(Settings{std::nullopt, current}));
  EXPECT_FALSE(setup_complete(Settings{"https://a.test/", std::nullopt}));
  EXPECT_FALSE(setup_complete(Settings{"https://a.test/", current + " "}));
  EXPECT_FALSE(setup_complete(Settings{"https://a.test/", "2026-11-7"}));
  EXPECT_FALSE(setup_complete(Settings{"https://a.test/", "2025-01-01"}));
}

}  // namespace
}  // namespace kelvo::setup
