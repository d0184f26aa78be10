/*
 * Exercises the permission registry, which decides whether a caller may run a named command; a
 * caller is described by its window and web view labels, its frame address and its flags. Sets
 * come from the packaged configuration's built-in set or from grant_server_origin for a chosen
 * server, or are built by hand. The registry holds these sets, and allows answers for one caller
 * and one command. The tests pin the built-in set and the catalogue of allow and deny identifiers,
 * what first run permits and how server origins are matched. They also check that a deny wins only
 * where its set applies, that sets the registry cannot parse are refused, and that platforms and
 * web view labels narrow a set.
 */
#include "bridge/permissions.h"
#include "bridge/security_key_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kelvo::bridge {
namespace {

shell::Caller packaged_page(std::string window = "main") {
  return {window, window, true, "app://localhost/index.html", true, true};
}

// A caller showing a remote address in the given window, with the flags that packaged_page sets to
// true passed as false or left at their default.
shell::Caller remote_page(std::string url, std::string window = "main") {
  return {window, window, true, std::move(url), false};
}

struct Decision {
  const char* name;
  shell::Caller caller;
  std::string command;
  bool allowed;
};

// Reports each row whose decision differs, naming the row, the command, the address and the window
// so a failing table line can be found.
void expect_decisions(const PermissionRegistry& registry, const std::vector<Decision>& table) {
  for (const Decision& row : table) {
    EXPECT_EQ(registry.allows(row.caller, row.command), row.allowed)
        << row.name << ": " << row.command << " from " << row.caller.frame_url << " in " << row.caller.window_label;
  }
}

// The built-in set as start-up takes it from the packaged configuration.
PermissionSet builtin_set() { return permission_set_from_config(packaged_config().built_in_set); }

// Compares the eight fields below so that one assertion can check a whole configured set.
bool operator==(const PermissionSet& a, const PermissionSet& b) {
  return a.identifier == b.identifier && a.description == b.description && a.windows == b.windows &&
         a.webviews == b.webviews && a.packaged_pages == b.packaged_pages && a.remote_urls == b.remote_urls &&
         a.permissions == b.permissions && a.platforms == b.platforms;
}

TEST(PermissionRegistry, PackagedConfigurationHoldsTheBuiltInSet) {
  const PermissionSet configured = builtin_set();
  PermissionSet expected;
  expected.identifier = "kelvo-packaged-pages";
  expected.windows = {shell::kMainWindowLabel};
  expected.packaged_pages = true;
  // Setup, load-failure, server-change and certificate commands only; none of them acts for a
  // loaded server page.
  expected.permissions = {"allow-get-setup",         "allow-finish-setup",     "allow-get-load-failure",
                          "allow-retry-load",        "allow-change-server",    "allow-choose-authority",
                          "allow-trust-authority",   "allow-forget-authority", "allow-choose-client-certificate"};
  EXPECT_TRUE(configured == expected) << configured.identifier;
  EXPECT_TRUE(validate_permission_set(configured).ok());
  // The catalogue: an allow and a deny permission for each of the program's commands,
  // named by the rule.
  std::set<std::string> identifiers;
  // Each catalogue entry's identifier must be the one the naming rule gives for its command and
  // kind.
  for (const Permission& permission : packaged_config().permissions) {
    const std::string named = permission.allow ? allow_permission(permission.command)
                                               : deny_permission(permission.command);
    EXPECT_EQ(permission.identifier, named);
    identifiers.insert(std::string(permission.identifier));
  }
  for (const char* command :
       {"get_setup", "finish_setup", "open_in_browser", "set_presence", "set_screen_protection", "webauthn_create",
        "webauthn_get", "webauthn_cancel", "get_load_failure", "retry_load", "change_server", "choose_authority",
        "trust_authority", "forget_authority", "choose_client_certificate"}) {
    EXPECT_EQ(identifiers.count(allow_permission(command)), 1U) << command;
    EXPECT_EQ(identifiers.count(deny_permission(command)), 1U) << command;
  }
  // Fifteen commands with an allow and a deny each make 30, so together with the counts above the
  // catalogue holds no other identifier.
  EXPECT_EQ(identifiers.size(), 30U);
}

// Only the built-in set is in force before a server is chosen.
TEST(PermissionRegistry, FirstRunGivesPackagedPagesTheSetupCommandsOnly) {
  const PermissionRegistry registry({builtin_set()});
  expect_decisions(registry, {
      {"wizard reads setup", packaged_page(), "get_setup", true},
      {"wizard finishes setup", packaged_page(), "finish_setup", true},
      {"failure page reads the failure", packaged_page(), "get_load_failure", true},
      {"failure page tries again", packaged_page(), "retry_load", true},
      {"failure page changes the server", packaged_page(), "change_server", true},
      {"no presence before setup", packaged_page(), "set_presence", false},
      {"no browser before setup", packaged_page(), "open_in_browser", false},
      {"no protection before setup", packaged_page(), "set_screen_protection", false},
      {"no page events before setup", packaged_page(), kEventListen, false},
      {"not a command", packaged_page(), "delete_vault", false},
      {"names are case-sensitive", packaged_page(), "Get_Setup", false},
      {"other window", packaged_page("settings"), "get_setup", false},
      {"remote page gets nothing", remote_page("http://localhost:3000/"), "get_setup", false},
  });
}

// After granting http://localhost:3000 once or twice, the decisions are the same.
class ServerGrant : public ::testing::TestWithParam<int> {};

// GetParam is how many times the origin is granted; a second grant must change nothing.
TEST_P(ServerGrant, CoversExactlyTheServerOriginInTheMainWindow) {
  PermissionRegistry registry({builtin_set()});
  for (int i = 0; i < GetParam(); ++i) grant_server_origin(registry, "http://localhost:3000");

  // Origins match exactly by scheme, host and port. User info and path are ignored, while a longer
  // host, a longer port, another scheme, an IP address for localhost and the default port all
  // miss. Packaged pages gain the server set's commands because that set covers packaged pages
  // too. No server page ever gains the setup or failure-page commands.
  expect_decisions(registry, {
      {"server page", remote_page("http://localhost:3000/vault#items"), "set_presence", true},
      {"server page", remote_page("http://localhost:3000/"), "open_in_browser", true},
      {"server page", remote_page("http://localhost:3000/"), "set_screen_protection", true},
      {"server listens", remote_page("http://localhost:3000/"), kEventListen, true},
      {"server unlistens", remote_page("http://localhost:3000/"), kEventUnlisten, true},
      {"server emits", remote_page("http://localhost:3000/"), kEventEmit, true},
      {"server emits to", remote_page("http://localhost:3000/"), kEventEmitTo, true},
      {"no path", remote_page("http://localhost:3000?x=1"), "set_presence", true},
      {"user info is not part of the origin", remote_page("http://u@localhost:3000/"), "set_presence", true},
      {"server never gets setup", remote_page("http://localhost:3000/"), "get_setup", false},
      {"server never finishes setup", remote_page("http://localhost:3000/"), "finish_setup", false},
      {"server never reads a load failure", remote_page("http://localhost:3000/"), "get_load_failure", false},
      {"server never retries loads", remote_page("http://localhost:3000/"), "retry_load", false},
      {"server never changes the server", remote_page("http://localhost:3000/"), "change_server", false},
      {"server page, other window", remote_page("http://localhost:3000/", "other"), "set_presence", false},
      {"packaged pages share the server set", packaged_page(), "open_in_browser", true},
      {"packaged pages keep setup", packaged_page(), "finish_setup", true},
      {"host prefix look-alike", remote_page("http://localhost:3000.evil.test/"), "set_presence", false},
      {"port prefix look-alike", remote_page("http://localhost:30001/"), "set_presence", false},
      {"other scheme", remote_page("https://localhost:3000/"), "set_presence", false},
      {"loopback by address", remote_page("http://127.0.0.1:3000/"), "set_presence", false},
      {"default port", remote_page("http://localhost/"), "set_presence", false},
      {"origin without a set", remote_page("http://localhost:3001/"), "open_in_browser", false},
      {"redirect target", remote_page("https://evil.test/"), kEventListen, false},
      {"unparsable page URL", remote_page("not a url"), "set_presence", false},
      {"packaged page by URL alone", remote_page("app://localhost/index.html"), "get_setup", false},
  });
}

INSTANTIATE_TEST_SUITE_P(OnceOrTwice, ServerGrant, ::testing::Values(1, 2));

// With no built-in set the grant alone decides. https without a port equals port 443, and the host
// matches regardless of case, but subdomains, parent domains and other ports do not.
TEST(PermissionRegistry, DefaultPortsAreNormalisedAndOtherPortsAreNot) {
  PermissionRegistry registry({});
  grant_server_origin(registry, "https://vault.example.com");
  expect_decisions(registry, {
      {"implicit default port", remote_page("https://vault.example.com/a"), "set_presence", true},
      {"explicit default port", remote_page("https://vault.example.com:443/a"), "set_presence", true},
      {"upper-case host", remote_page("https://VAULT.example.com/"), "set_presence", true},
      {"other port", remote_page("https://vault.example.com:8443/"), "set_presence", false},
      {"subdomain", remote_page("https://a.vault.example.com/"), "set_presence", false},
      {"parent domain", remote_page("https://example.com/"), "set_presence", false},
  });
}

TEST(PermissionRegistry, DenyBeatsAllowOnlyWhereTheDenyingSetApplies) {
  PermissionRegistry registry({builtin_set()});
  grant_server_origin(registry, "http://localhost:3000");
  PermissionSet deny;
  deny.identifier = "no-browser-for-packaged-pages";
  deny.windows = {"main"};
  deny.packaged_pages = true;
  // The set covers packaged pages in the main window but names no remote address.
  deny.permissions = {deny_permission("open_in_browser")};
  ASSERT_TRUE(registry.add(deny).ok());

  // The deny beats the server set's allow only for packaged callers; the server page lies outside
  // the deny set and keeps the command.
  expect_decisions(registry, {
      {"denied for packaged pages", packaged_page(), "open_in_browser", false},
      {"other commands unaffected", packaged_page(), "get_setup", true},
      {"server page not covered by the deny", remote_page("http://localhost:3000/"), "open_in_browser", true},
  });
}

TEST(PermissionRegistry, RefusesSetsItCannotUnderstand) {
  PermissionRegistry registry({});
  PermissionSet unknown = server_set("http://localhost:3000");
  // A permission identifier the catalogue does not hold makes the whole set refused.
  unknown.permissions.push_back("allow-format-disk");
  EXPECT_FALSE(registry.add(unknown).ok());

  PermissionSet bad_pattern = server_set("http://localhost:3000");
  bad_pattern.remote_urls = {"not a pattern"};
  EXPECT_FALSE(registry.add(bad_pattern).ok());

  // Neither refused set was kept in part, so the server page gets nothing.
  EXPECT_FALSE(registry.allows(remote_page("http://localhost:3000/"), "set_presence"));
  EXPECT_TRUE(validate_permission_set(builtin_set()).ok());
  EXPECT_TRUE(validate_permission_set(server_set("http://localhost:3000")).ok());
}

TEST(PermissionRegistry, SetsForOtherPlatformsAreNotInForce) {
  PermissionSet mac_only = builtin_set();
  mac_only.platforms = {Platform::macos};
  // The same mac-only set grants on a macOS registry and grants nothing on a Linux one.
  const PermissionRegistry on_linux({mac_only}, Platform::linux);
  const PermissionRegistry on_mac({mac_only}, Platform::macos);
  EXPECT_FALSE(on_linux.allows(packaged_page(), "get_setup"));
  EXPECT_TRUE(on_mac.allows(packaged_page(), "get_setup"));
}

TEST(PermissionRegistry, WebViewLabelsCoverSingleWebViews) {
  PermissionSet set = builtin_set();
  // With no window labels, the caller's web view label decides, and the window name no longer
  // matters.
  set.windows = {};
  set.webviews = {"wizard"};
  const PermissionRegistry registry({set});
  shell::Caller caller = packaged_page("other");
  caller.webview_label = "wizard";
  EXPECT_TRUE(registry.allows(caller, "get_setup"));
  EXPECT_FALSE(registry.allows(packaged_page("main"), "get_setup"));
}

TEST(ServerSet, IdentifierPatternAndPermissions) {
  struct Row {
    const char* origin;
    const char* identifier;
  };
  // The identifier is "kelvo-server-" plus the origin, with letters and digits kept in their case
  // and each ':', '/' and '.' turned into "-", so "://" becomes "---".
  for (const Row& row : std::vector<Row>{
           {"http://localhost:3000", "kelvo-server-http---localhost-3000"},
           {"http://127.0.0.1:8080", "kelvo-server-http---127-0-0-1-8080"},
           {"https://vault.example.com", "kelvo-server-https---vault-example-com"},
           {"https://Vault9.example", "kelvo-server-https---Vault9-example"},
           // One "-" per character, however many bytes it takes.
           {"https://\xC3\xA9t\xC3\xA9", "kelvo-server-https----t-"},
       }) {
    EXPECT_EQ(server_set_identifier(row.origin), row.identifier) << row.origin;
  }

  // The server set covers the main window and packaged pages, lists one wildcard pattern under the
  // origin, and grants the page event set plus three commands.
  const PermissionSet set = server_set("http://localhost:3000");
  EXPECT_EQ(set.identifier, "kelvo-server-http---localhost-3000");
  EXPECT_EQ(set.description, "");
  EXPECT_EQ(set.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(set.webviews.empty());
  EXPECT_TRUE(set.packaged_pages);
  EXPECT_EQ(set.remote_urls, std::vector<std::string>{"http://localhost:3000/*"});
  EXPECT_EQ(set.permissions, (std::vector<std::string>{kDefaultPageEventSet, "allow-set-screen-protection",
                                                       "allow-open-in-browser", "allow-set-presence"}));
  EXPECT_TRUE(set.platforms.empty());
}

TEST(ServerSet, SecurityKeysReachTheServersOwnPagesButNeverPackagedOnes) {
  // Security keys get a separate set, and it leaves packaged pages out.
  const PermissionSet set = security_key_set("http://localhost:3000");
  EXPECT_EQ(set.identifier, "kelvo-security-keys-http---localhost-3000");
  EXPECT_FALSE(set.packaged_pages);
  EXPECT_EQ(set.remote_urls, std::vector<std::string>{"http://localhost:3000/*"});

  PermissionRegistry registry({builtin_set()});
  // grant_server_origin puts the security-key set in force as well, since the webauthn commands
  // below are allowed after it alone.
  grant_server_origin(registry, "http://localhost:3000");
  // Spelled out in full rather than built with remote_page, so every Caller field is set; in
  // other, only frame_url differs.
  const shell::Caller server{"main", "main", true, "http://localhost:3000/vault", false, true};
  shell::Caller other = server;
  other.frame_url = "http://localhost:3001/vault";
  for (const char* command : {"webauthn_create", "webauthn_get", "webauthn_cancel"}) {
    EXPECT_TRUE(registry.allows(server, command)) << command;
    EXPECT_FALSE(registry.allows(packaged_page(), command)) << command;
    EXPECT_FALSE(registry.allows(other, command)) << command;
  }
}

// Underscores in command names become hyphens after an allow- or deny- prefix, and the default
// page event permissions are the four listed, each under the event: prefix.
TEST(Permissions, IdentifiersFollowTheCommandNames) {
  EXPECT_EQ(allow_permission("set_screen_protection"), "allow-set-screen-protection");
  EXPECT_EQ(deny_permission("get_setup"), "deny-get-setup");
  EXPECT_EQ(default_page_event_permissions(),
            (std::vector<std::string>{"event:allow-listen", "event:allow-unlisten", "event:allow-emit",
                                      "event:allow-emit-to"}));
}

}  // namespace
}  // namespace kelvo::bridge
