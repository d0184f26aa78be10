/*
 * Exercises allow_navigation against a fake shell, checking which targets stay in the window,
 * which are handed to the system opener and which are refused outright. Each table row gets its
 * own AppState holding the stored origin and its own FakeShell, whose recorded opened URLs and
 * navigations are inspected after the call. A true result means the target stays; both other
 * outcomes return false and differ only in whether the opener was called. Two further tests pin
 * that an opener failure still refuses and that the stored origin is read on every call.
 */
#include "bridge/navigation_policy.h"

#include "unit/support/fake_shell.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvo::bridge {
namespace {

enum class Outcome { stays, opens_outside, refused };

struct NavigationCase {
  const char* name;
  // No value means no server is stored yet, as before setup.
  std::optional<std::string> stored_origin;
  std::string target;
  Outcome outcome;
};

TEST(AllowNavigation, RulesInOrder) {
  const std::optional<std::string> local = "http://localhost:3000";
  const std::optional<std::string> remote = "https://vault.example.com";
  const std::vector<NavigationCase> table = {
      {"server page with fragment", local, "http://localhost:3000/vault#items", Outcome::stays},
      {"server origin without path", local, "http://localhost:3000?x=1", Outcome::stays},
      {"server origin in capitals", local, "HTTP://LOCALHOST:3000/", Outcome::stays},
      {"other port", local, "http://localhost:3001/", Outcome::opens_outside},
      {"other scheme", local, "https://localhost:3000/", Outcome::opens_outside},
      {"loopback by address", local, "http://127.0.0.1:3000/", Outcome::opens_outside},
      {"subdomain of the server", local, "http://vault.localhost:3000/", Outcome::opens_outside},
      {"subdomain", remote, "https://a.vault.example.com/", Outcome::opens_outside},
      {"parent domain", remote, "https://example.com/", Outcome::opens_outside},
      {"default port written out", remote, "https://vault.example.com:443/x", Outcome::stays},
      {"mail", local, "mailto:help@example.com", Outcome::opens_outside},
      {"telephone", local, "tel:12345", Outcome::refused},
      {"about frame", local, "about:blank", Outcome::refused},
      {"data", local, "data:text/html,hi", Outcome::refused},
      {"file", local, "file:///etc/passwd", Outcome::refused},
      {"blob of the server", local, "blob:http://localhost:3000/0b6c1f6e", Outcome::refused},
      {"websocket to the server", local, "ws://localhost:3000/", Outcome::refused},
      {"ftp", local, "ftp://localhost:3000/", Outcome::refused},
      {"packaged wizard", local, "app://localhost/index.html", Outcome::stays},
      {"packaged wizard before setup", std::nullopt, "app://localhost/index.html", Outcome::stays},
      // Packaged pages live only on their own scheme: the packaged host under a web
      // scheme is a local service like any other, and a file address is refused.
      {"packaged host over http", local, "http://app.localhost/index.html", Outcome::opens_outside},
      {"packaged host on a local port", std::nullopt, "http://app.localhost:9999/", Outcome::opens_outside},
      {"packaged host over https", std::nullopt, "https://app.localhost/legal.json", Outcome::opens_outside},
      {"packaged host as a file host", local, "file://app.localhost/etc/passwd", Outcome::refused},
      {"no stored origin", std::nullopt, "http://localhost:3000/", Outcome::opens_outside},
      {"local server is not a packaged page", std::nullopt, "http://localhost:3001/", Outcome::opens_outside},
      {"look-alike of the packaged host", std::nullopt, "http://app.localhost.evil.test/", Outcome::opens_outside},
      {"unparsable", local, "http://[::1", Outcome::refused},
  };
  for (const NavigationCase& row : table) {
    // A fresh state and shell per row keep one row's opened URLs from leaking into the next row's
    // checks.
    setup::AppState state({}, row.stored_origin);
    testing::FakeShell shell;
    const bool allowed = allow_navigation(row.target, state, shell);
    EXPECT_EQ(allowed, row.outcome == Outcome::stays) << row.name;
    if (row.outcome == Outcome::opens_outside) {
      ASSERT_EQ(shell.opened.size(), 1U) << row.name;
      // The opener receives the parser's normalised href, not the raw target text.
      EXPECT_EQ(shell.opened.front(), url::parse(row.target)->href()) << row.name;
    } else {
      EXPECT_TRUE(shell.opened.empty()) << row.name;
    }
    // No row may make the policy start a navigation of its own through the shell.
    EXPECT_TRUE(shell.navigations.empty()) << row.name;
  }
}

TEST(AllowNavigation, OpenerFailureStillRefuses) {
  setup::AppState state({}, "http://localhost:3000");
  testing::FakeShell shell;
  shell.open_error = "no browser";
  // The opener's error does not turn the target into a stay: the URL is recorded once and the
  // result is still false.
  EXPECT_FALSE(allow_navigation("https://example.com/", state, shell));
  EXPECT_EQ(shell.opened, std::vector<std::string>{"https://example.com/"});
}

TEST(AllowNavigation, ReadsTheStoredOriginAfresh) {
  setup::AppState state({}, "http://localhost:3000");
  testing::FakeShell shell;
  EXPECT_TRUE(allow_navigation("http://localhost:3000/", state, shell));
  // After the origin changes, the old server's pages are no longer allowed and the new one's are;
  // clearing it refuses the former server too.
  state.set_server_origin("https://vault.example.com");
  EXPECT_FALSE(allow_navigation("http://localhost:3000/", state, shell));
  EXPECT_TRUE(allow_navigation("https://vault.example.com/", state, shell));
  state.set_server_origin(std::nullopt);
  EXPECT_FALSE(allow_navigation("https://vault.example.com/", state, shell));
}

}  // namespace
}  // namespace kelvo::bridge
