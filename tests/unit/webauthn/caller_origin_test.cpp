/*
 * Checks two steps applied to a page address. caller_origin turns a page URL into a CallerOrigin
 * or an error. relying_party_id then takes that origin and an optional requested id, and either
 * grants an id or fails with SecurityError. A second table checks which URLs yield an origin at
 * all and which of those is_secure_context accepts.
 */
#include "webauthn/caller_origin.h"

#include "webauthn/errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvo::webauthn {
namespace {

// Grants shown: the host itself, or a suffix of it on a label boundary that is not a public
// suffix. So "example.co.uk" is allowed from "a.b.example.co.uk", but "co.uk" and "github.io" are
// not, and "notexample.com" does not end in ".example.com". Requested ids are compared as written,
// so a change of case, a trailing dot or a port fails. An IP host never gets an id, even when none
// is asked.
TEST(RelyingPartyId, HostOrRegistrableSuffixUnderThePublicSuffixList) {
  struct Case {
    const char* name;
    const char* page;
    std::optional<std::string> requested;
    std::optional<std::string> granted;  // nothing: SecurityError
  };
  const Case cases[] = {
      {"none asked: the host", "https://vault.example.com/x", std::nullopt, "vault.example.com"},
      {"the host itself", "https://vault.example.com/", "vault.example.com", "vault.example.com"},
      {"a registrable suffix", "https://vault.example.com/", "example.com", "example.com"},
      {"a suffix two labels up", "https://a.b.example.co.uk/", "example.co.uk", "example.co.uk"},
      {"a public suffix", "https://vault.example.com/", "com", std::nullopt},
      {"a multi-label public suffix", "https://example.co.uk/", "co.uk", std::nullopt},
      {"a private-registry suffix (github.io)", "https://alice.github.io/", "github.io", std::nullopt},
      {"a sibling's domain", "https://vault.example.com/", "mail.example.com", std::nullopt},
      {"a foreign domain", "https://vault.example.com/", "evil.test", std::nullopt},
      {"a domain that merely ends alike", "https://vault.notexample.com/", "example.com", std::nullopt},
      {"a longer domain", "https://example.com/", "vault.example.com", std::nullopt},
      {"upper case is not the host's spelling", "https://vault.example.com/", "Example.com", std::nullopt},
      {"empty", "https://vault.example.com/", "", std::nullopt},
      {"trailing dot", "https://vault.example.com/", "example.com.", std::nullopt},
      {"with a port", "https://vault.example.com/", "example.com:443", std::nullopt},
      {"localhost over http", "http://localhost:3000/", "localhost", "localhost"},
      {"localhost by default", "http://localhost:3000/", std::nullopt, "localhost"},
      {"an IPv4 host", "http://127.0.0.1:3000/", "127.0.0.1", std::nullopt},
      {"an IPv4 host, nothing asked", "https://192.0.2.1/", std::nullopt, std::nullopt},
      {"an IPv6 host", "https://[::1]/", "[::1]", std::nullopt},
      {"an IP address as the id", "https://vault.example.com/", "192.0.2.1", std::nullopt},
      {"insecure http elsewhere", "http://vault.example.com/", "vault.example.com", std::nullopt},
      {"internationalised host in its ASCII form", "https://vault.b\xC3\xBC" "cher.example/", "xn--bcher-kva.example",
       "xn--bcher-kva.example"},
  };
  for (const Case& c : cases) {
    Result<CallerOrigin> caller = caller_origin(c.page);
    // Every page in this table must yield an origin, or the relying-party check would have nothing
    // to run against.
    ASSERT_TRUE(caller) << c.name;
    Result<std::string> id = relying_party_id(caller.value(), c.requested);
    if (c.granted) {
      ASSERT_TRUE(id) << c.name << ": " << id.error();
      EXPECT_EQ(id.value(), *c.granted) << c.name;
    } else {
      ASSERT_FALSE(id) << c.name << " granted " << id.value();
      // failure_name maps the error to its standard name, so the test checks the kind of failure,
      // not its message text.
      EXPECT_EQ(failure_name(id.error()), kSecurityError) << c.name;
    }
  }
}

TEST(CallerOrigin, SecureContextsAndOriginsWithoutAHost) {
  struct Case {
    const char* url;
    bool has_origin;
    bool secure;
  };
  // Loopback hosts over plain http count as secure; other http hosts do not. The app:, data: and
  // about: addresses and unparsable text yield no CallerOrigin at all.
  const Case cases[] = {
      {"https://vault.example.com:8443/a?b#c", true, true},
      {"http://localhost:3000/", true, true},
      {"http://127.0.0.1:8080/", true, true},
      {"http://vault.example.com/", true, false},
      {"http://10.0.0.1/", true, false},
      {"app://localhost/index.html", false, false},
      {"data:text/html,x", false, false},
      {"about:blank", false, false},
      {"not a url", false, false},
  };
  for (const Case& c : cases) {
    Result<CallerOrigin> caller = caller_origin(c.url);
    EXPECT_EQ(caller.ok(), c.has_origin) << c.url;
    if (caller) {
      EXPECT_EQ(is_secure_context(caller.value()), c.secure) << c.url;
    }
  }
  // The origin keeps the non-default port 8443 and drops the path.
  EXPECT_EQ(caller_origin("https://vault.example.com:8443/a").value().origin, "https://vault.example.com:8443");
}

}  // namespace
}  // namespace kelvo::webauthn
