/*
 * Tests decide_startup's choice between the stored server, a KELVO_URL override and the setup
 * wizard, has_hidden_flag's exact matching, and the wizard's packaged URL.
 */
#include "app/startup.h"
#include "setup/server_address.h"

#include <gtest/gtest.h>

namespace kelvo::app {
namespace {

// Fake environment that answers only KELVO_URL; every other name is unset.
EnvLookup env_with(std::optional<std::string> kelvo_url) {
  return [kelvo_url](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "KELVO_URL") return kelvo_url;
    return std::nullopt;
  };
}

// An override URL gains a trailing slash in window_url, but its origin does not. A rejected
// override, such as plain http to a host other than localhost, falls back to the wizard even when
// the stored settings are complete. An override does not skip the wizard when the agreement was
// never accepted.
TEST(Startup, ChoosesServerOrWizard) {
  const std::string current = setup::legal_version();
  const setup::Settings good{"https://stored.test/app", current};
  struct Case {
    const char* name;
    setup::Settings settings;
    std::optional<std::string> kelvo_url;
    std::string window_url;
    std::optional<std::string> origin;
  } cases[] = {
      {"first start", {}, std::nullopt, wizard_url(), std::nullopt},
      {"complete", good, std::nullopt, "https://stored.test/app", "https://stored.test"},
      {"environment override", good, "http://localhost:3000", "http://localhost:3000/", "http://localhost:3000"},
      {"bad environment", good, "http://evil.test", wizard_url(), std::nullopt},
      {"no acceptance", {"https://stored.test/", std::nullopt}, "https://env.test", wizard_url(), std::nullopt},
      {"stale acceptance", {"https://stored.test/", "2020-01-01"}, std::nullopt, wizard_url(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto decision = decide_startup(c.settings, env_with(c.kelvo_url), {});
    EXPECT_EQ(decision.window_url, c.window_url) << c.name;
    EXPECT_EQ(decision.server_origin, c.origin) << c.name;
    EXPECT_EQ(decision.settings, c.settings) << c.name << ": the override must never enter the record";
  }
}

// Only an argument equal to "--hidden" counts, in any position; case, value suffixes and a single
// dash do not.
TEST(Startup, HiddenOnlyForTheExactArgument) {
  EXPECT_TRUE(has_hidden_flag({"--hidden"}));
  EXPECT_TRUE(has_hidden_flag({"x", "--hidden"}));
  EXPECT_FALSE(has_hidden_flag({"--Hidden"}));
  EXPECT_FALSE(has_hidden_flag({"--hidden=1"}));
  EXPECT_FALSE(has_hidden_flag({"-hidden"}));
  EXPECT_FALSE(has_hidden_flag({}));
}

TEST(Startup, WizardUrlIsThePackagedIndexPage) {
  EXPECT_EQ(wizard_url(), "app://localhost/index.html");
}

}  // namespace
}  // namespace kelvo::app
