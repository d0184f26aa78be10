/*
 * Checks the two page commands against a FakeShell that records what it opens, which windows it
 * protects and any error it is told to return. The open helper runs open_in_browser with a
 * callback that stores the answer, so each case reads a plain CommandResult. The table fixes which
 * paths become an address on the stored origin and which are refused with "Not a Kelvo page".
 * Further cases cover a missing or unparsable origin and an opener that fails. Screen protection
 * is checked per window label, including a failure that keeps the earlier setting and a desktop
 * that cannot hide windows.
 */
#include "bridge/page_commands.h"

#include "unit/support/fake_shell.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvo::bridge {
namespace {

using testing::FakeShell;

// The answer of a call whose opener answers at once.
CommandResult open(const setup::AppState& state, FakeShell& shell, std::string_view path) {
  // Stays empty unless the callback runs before open_in_browser returns, which the FakeShell is
  // expected to do.
  std::optional<CommandResult> answer;
  open_in_browser(state, shell, path, [&](const CommandResult& result) { answer.emplace(result); });
  EXPECT_TRUE(answer.has_value()) << path;
  // Without an answer the EXPECT above has already failed; the fallback error keeps the caller
  // from reading an empty optional.
  return answer ? *answer : CommandResult(Error{"no answer"});
}

struct PathCase {
  const char* name;
  std::string path;
  std::optional<std::string> opens;  // nothing: refused with "Not a Kelvo page"
};

TEST(OpenInBrowser, PathRulesResolutionAndOrigin) {
  const std::vector<PathCase> table = {
      {"root", "/", "http://localhost:3000/"},
      {"query and fragment stay", "/settings/export?x=1#top", "http://localhost:3000/settings/export?x=1#top"},
      {"dot segments above the root", "/../../x", "http://localhost:3000/x"},
      {"encoded slashes stay on the server", "/%2F%2Fevil.test", "http://localhost:3000/%2F%2Fevil.test"},
      {"spaces are encoded", "/a b", "http://localhost:3000/a%20b"},
      {"empty", "", std::nullopt},
      {"bare page name", "settings", std::nullopt},
      {"whole address", "https://evil.test/", std::nullopt},
      {"network path", "//evil.test/x", std::nullopt},
      {"backslash in the path", "/\\evil.test", std::nullopt},
      {"backslash in the query", "/a?next=\\\\evil.test", std::nullopt},
      {"backslash in the fragment", "/a#\\", std::nullopt},
      {"tab trick", "/\t/evil.test", std::nullopt},
      {"newline trick", "/\n/evil.test/x", std::nullopt},
      {"carriage-return trick", "/\r/localhost:3001/", std::nullopt},
  };
  for (const PathCase& row : table) {
    // A fresh state and shell for each row, so shell.opened holds only this row's address.
    setup::AppState state({}, "http://localhost:3000");
    FakeShell shell;
    const CommandResult result = open(state, shell, row.path);
    if (row.opens) {
      ASSERT_TRUE(result.ok()) << row.name << ": " << result.error();
      EXPECT_TRUE(result.value().is_null()) << row.name;
      EXPECT_EQ(shell.opened, std::vector<std::string>{*row.opens}) << row.name;
    } else {
      ASSERT_FALSE(result.ok()) << row.name;
      EXPECT_EQ(result.error(), "Not a Kelvo page") << row.name;
      EXPECT_TRUE(shell.opened.empty()) << row.name;
    }
    // Whether the path is opened or refused, the app's own window is never navigated.
    EXPECT_TRUE(shell.navigations.empty()) << row.name;
  }
}

// With no stored origin a well-formed path gets the setup error while a bad one still gets the
// page refusal, so the path is judged before the origin is looked up.
TEST(OpenInBrowser, PathRulesComeBeforeTheStoredOrigin) {
  setup::AppState state({}, std::nullopt);
  FakeShell shell;
  const CommandResult good_path = open(state, shell, "/vault");
  ASSERT_FALSE(good_path.ok());
  EXPECT_EQ(good_path.error(), "Kelvo isn't set up yet");
  const CommandResult bad_path = open(state, shell, "vault");
  ASSERT_FALSE(bad_path.ok());
  EXPECT_EQ(bad_path.error(), "Not a Kelvo page");
  EXPECT_TRUE(shell.opened.empty());
}

TEST(OpenInBrowser, OtherStoredOriginsAndFailures) {
  {
    setup::AppState state({}, "https://vault.example.com:8443");
    FakeShell shell;
    ASSERT_TRUE(open(state, shell, "/a").ok());
    EXPECT_EQ(shell.opened, std::vector<std::string>{"https://vault.example.com:8443/a"});
  }
  {
    // A stored origin that cannot be parsed is refused with the same message as a bad path.
    setup::AppState state({}, "not an origin");
    FakeShell shell;
    const CommandResult result = open(state, shell, "/a");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Not a Kelvo page");
  }
  {
    setup::AppState state({}, "http://localhost:3000");
    FakeShell shell;
    // The opener's error text reaches the page unchanged.
    shell.open_error = "No application knows how to open this address";
    const CommandResult result = open(state, shell, "/a");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "No application knows how to open this address");
  }
}

TEST(SetScreenProtection, SetsTheCallingWindowAndPassesFailuresOn) {
  FakeShell shell;
  const CommandResult off = set_screen_protection(shell, "main", false);
  ASSERT_TRUE(off.ok());
  EXPECT_TRUE(off.value().is_null());
  EXPECT_EQ(shell.protection.at("main"), false);
  ASSERT_TRUE(set_screen_protection(shell, "main", true).ok());
  EXPECT_EQ(shell.protection.at("main"), true);

  shell.protection_error = "The window is gone";
  const CommandResult failed = set_screen_protection(shell, "main", false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "The window is gone");
  // The failed call left the earlier true setting in place.
  EXPECT_EQ(shell.protection.at("main"), true);
}

// Where the desktop cannot hide windows, hiding is an error that says so, and
// showing again succeeds.
TEST(SetScreenProtection, ADesktopThatCannotHideSaysSo) {
  FakeShell shell;
  shell.protection_supported = false;
  const CommandResult hide = set_screen_protection(shell, "main", true);
  ASSERT_FALSE(hide.ok());
  EXPECT_EQ(hide.error(), "This desktop can't hide windows from screen capture");
  const CommandResult show = set_screen_protection(shell, "main", false);
  ASSERT_TRUE(show.ok());
  EXPECT_TRUE(show.value().is_null());
}

}  // namespace
}  // namespace kelvo::bridge
