// Hand-written cases for what the app relies on: server addresses, their origins,
// and the places where a naive reading of an address goes wrong.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url/url.h"

namespace kelvo::url {
namespace {

// One row of the parse table. When href is nullptr the row only checks that parsing fails, so
// origin and host are left nullptr and never read.
struct ParseCase {
  const char* why;
  const char* input;
  const char* base;    // nullptr: no base
  const char* href;    // nullptr: parsing fails
  const char* origin;
  const char* host;
};

// Worked IPv4 rows: in "127.1" the last number fills the remaining three bytes, so 1 becomes
// 0.0.1. In "0x7F.0.0.01" the hex part 0x7F is 127 and the octal part 01 is 1. Rows whose expected
// host is "" (scheme-only, file and blob cases) show that host() returns empty text when the
// record has no host. An origin of "null" marks an opaque origin.
constexpr ParseCase kParseCases[] = {
    {"scheme and host are lower-cased, root path added", "HTTP://LOCALHOST:8080", nullptr,
     "http://localhost:8080/", "http://localhost:8080", "localhost:8080"},
    {"default port dropped from href and origin", "https://a.com:443/x?q#f", nullptr, "https://a.com/x?q#f",
     "https://a.com", "a.com"},
    {"explicit non-default port kept", "https://a.com:8443", nullptr, "https://a.com:8443/", "https://a.com:8443",
     "a.com:8443"},
    {"IPv4 shorthand", "http://127.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", "127.0.0.1"},
    {"IPv4 hex and octal parts", "http://0x7F.0.0.01/", nullptr, "http://127.0.0.1/", "http://127.0.0.1",
     "127.0.0.1"},
    {"a host ending in a number must be IPv4", "http://1.2.3.4.5/", nullptr, nullptr, nullptr, nullptr},
    {"a number label not last is a domain", "http://1.example/", nullptr, "http://1.example/",
     "http://1.example", "1.example"},
    {"IPv4 part over 255 fails", "http://256.0.0.1/", nullptr, nullptr, nullptr, nullptr},
    {"IPv6 compressed on output", "http://[0:0:0:0:0:0:0:1]:3000/", nullptr, "http://[::1]:3000/",
     "http://[::1]:3000", "[::1]:3000"},
    {"IPv6 with embedded IPv4", "http://[::ffff:127.0.0.1]/", nullptr, "http://[::ffff:7f00:1]/",
     "http://[::ffff:7f00:1]", "[::ffff:7f00:1]"},
    {"host:port without scheme parses as a scheme", "localhost:3000", nullptr, "localhost:3000", "null", ""},
    {"a port followed by more host text fails", "http://localhost:3000.evil.test/", nullptr, nullptr, nullptr,
     nullptr},
    {"port out of range fails", "http://a.com:65536/", nullptr, nullptr, nullptr, nullptr},
    {"a trailing dot is kept", "https://example.com./", nullptr, "https://example.com./",
     "https://example.com.", "example.com."},
    {"userinfo is not the host", "https://vault.example.com@evil.test/", nullptr,
     "https://vault.example.com@evil.test/", "https://evil.test", "evil.test"},
    {"tab inside a relative path is dropped, making it scheme-relative", "/\t/evil.test/x",
     "https://vault.example.com/", "https://evil.test/x", "https://evil.test", "evil.test"},
    {"backslashes are slashes in special URLs", "https:\\\\a.com\\b", nullptr, "https://a.com/b",
     "https://a.com", "a.com"},
    {"leading and trailing controls and spaces removed", " \x01https://a.com/ \x1f", nullptr,
     "https://a.com/", "https://a.com", "a.com"},
    {"dot segments, including encoded ones", "http://a/b/c/%2e%2E/./d/..", nullptr, "http://a/b/", "http://a",
     "a"},
    {"relative reference against a base", "../x?y", "http://a/b/c/d", "http://a/b/x?y", "http://a", "a"},
    {"a special URL needs a host", "https://", nullptr, nullptr, nullptr, nullptr},
    {"space is a forbidden host code point", "http://a b/", nullptr, nullptr, nullptr, nullptr},
    {"percent sign is a forbidden domain code point", "https://exa%mple.com/", nullptr, nullptr, nullptr,
     nullptr},
    {"percent-encoded host is decoded first", "https://%61.com/", nullptr, "https://a.com/", "https://a.com",
     "a.com"},
    {"internationalised domain", "https://B\xC3\xBC" "cher.de/", nullptr, "https://xn--bcher-kva.de/",
     "https://xn--bcher-kva.de", "xn--bcher-kva.de"},
    {"capital sharp s takes the newer mapping", "https://\xE1\xBA\x9E.com/", nullptr, "https://xn--zca.com/",
     "https://xn--zca.com", "xn--zca.com"},
    {"bidi rule enforced", "https://\xD9\x8A" "a/", nullptr, nullptr, nullptr, nullptr},
    {"opaque host of a non-special scheme is percent-encoded", "sc://\xC3\x91/", nullptr, "sc://%C3%91/", "null",
     "%C3%91"},
    {"file URLs have an opaque origin; drive letter normalised", "file:///C|/x/../..", nullptr, "file:///C:/",
     "null", ""},
    {"file host localhost becomes empty", "file://localhost/etc", nullptr, "file:///etc", "null", ""},
    {"blob takes the origin of its http(s) inner URL", "blob:https://a.com:443/uuid", nullptr,
     "blob:https://a.com:443/uuid", "https://a.com", ""},
    {"blob of a non-http URL is opaque", "blob:file:///x", nullptr, "blob:file:///x", "null", ""},
    {"invalid UTF-8 in the path becomes U+FFFD", "http://a/\xFF", nullptr, "http://a/%EF%BF%BD", "http://a",
     "a"},
    {"invalid UTF-8 in a domain fails", "http://\xFF/", nullptr, nullptr, nullptr, nullptr},
    {"a base that cannot take relative references", "x", "mailto:a@b", nullptr, nullptr, nullptr},
};

TEST(UrlParse, Table) {
  for (const ParseCase& c : kParseCases) {
    // Attaches the row's reason to every failure in this iteration, because the input alone does
    // not say which rule broke.
    SCOPED_TRACE(c.why);
    std::optional<Url> base;
    if (c.base != nullptr) {
      base = parse(c.base);
      // A base that fails to parse is a broken row, not a parser result, so ASSERT ends the whole
      // test here instead of parsing the input against no base.
      ASSERT_TRUE(base.has_value());
    }
    auto url = parse(c.input, base ? &*base : nullptr);
    if (c.href == nullptr) {
      // The streamed href is evaluated only when the expectation fails, that is only when a value
      // exists, so the dereference never touches an empty optional.
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->origin(), c.origin);
    EXPECT_EQ(url->host(), c.host);
    // The serialisation is a fixed point of the parser.
    auto again = parse(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), c.href);
  }
}

TEST(UrlParse, RecordFieldsAndGetters) {
  // The userinfo ends at the last "@", so "p@ss" is the password and its inner "@" is encoded as
  // "%40". The escapes "%20" and "%2f" already present are kept as written, neither decoded nor
  // encoded again.
  auto url = parse("https://us%20er:p@ss@Example.COM:8443/a%2fb/c?x=1&y#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->username(), "us%20er");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->host_serialized(), "example.com");
  EXPECT_EQ(url->hostname(), "example.com");
  // port_number is the number and port() its text. 8443 is kept because it is not https's default
  // 443.
  EXPECT_EQ(url->port_number(), 8443);
  EXPECT_EQ(url->port(), "8443");
  EXPECT_EQ(url->pathname(), "/a%2fb/c");
  EXPECT_EQ(url->query(), "x=1&y");
  EXPECT_EQ(url->search(), "?x=1&y");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->hash(), "#frag");

  // An empty query or fragment is present in the record but not in the getters.
  auto empty = parse("mailto:a@b?#");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->has_opaque_path());
  // A mailto URL with an opaque path has no host, so host_serialized is an empty optional rather
  // than an empty string.
  EXPECT_FALSE(empty->host_serialized().has_value());
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_EQ(empty->href(), "mailto:a@b?#");
}

TEST(UrlParse, PercentEncodeSetsDifferByComponent) {
  // The raw path is p q"<>`{}^, the query 'q " and the fragment f "<>`. Space and quote are
  // encoded in all three. The apostrophe is encoded only in the query. "<", ">" and "`" are
  // encoded in the path and fragment, and "{", "}" and "^" in the path here.
  auto special = parse("http://h/p q\"<>`{}^?'q \"#f \"<>`");
  ASSERT_TRUE(special.has_value());
  EXPECT_EQ(special->pathname(), "/p%20q%22%3C%3E%60%7B%7D%5E");
  EXPECT_EQ(special->search(), "?%27q%20%22");
  EXPECT_EQ(special->hash(), "#f%20%22%3C%3E%60");

  // Only special schemes encode the apostrophe in the query.
  auto other = parse("x://h/?'");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->search(), "?'");
}

// A "%" that starts no escape becomes "%25"; real escapes and everything else stay,
// so the parsed address keeps its meaning.
TEST(EscapeStrayPercentSigns, Table) {
  struct Row {
    const char* href;
    const char* expected;
  };
  // Worked rows: in "a%2" only one hex digit follows "%", so that "%" becomes "%25" and the result
  // is "a%252". In "%%41" the first "%" is followed by "%4", not two hex digits, so it is escaped
  // while "%41" stays.
  for (const Row& row : std::vector<Row>{
           {"http://h/100%", "http://h/100%25"},
           {"http://h/%", "http://h/%25"},
           {"http://h/a%2", "http://h/a%252"},
           {"http://h/a%2F", "http://h/a%2F"},
           {"http://h/%zz%41", "http://h/%25zz%41"},
           {"http://h/%%41", "http://h/%25%41"},
           {"http://h/p?q=50%&r=%3d#50%", "http://h/p?q=50%25&r=%3d#50%25"},
           {"http://h/a%20b", "http://h/a%20b"},
           {"http://h/", "http://h/"},
       }) {
    EXPECT_EQ(escape_stray_percent_signs(row.href), row.expected) << row.href;
    // The escaped form is what the URL Standard makes of it again.
    const auto reparsed = parse(escape_stray_percent_signs(row.href));
    ASSERT_TRUE(reparsed.has_value()) << row.href;
    EXPECT_EQ(reparsed->href(), row.expected) << row.href;
  }
}

TEST(DomainToAscii, LenientAndStrict) {
  struct Case {
    const char* domain;
    bool strict;
    const char* expected;  // nullptr: failure
  };
  constexpr Case kCases[] = {
      {"Example.COM", false, "example.com"},
      {"xn--a", false, "xn--a"},          // ASCII fast path: Punycode not checked
      {"xn--a", true, nullptr},           // full processing: invalid Punycode
      {"xn--a.\xC3\x9F", false, nullptr},  // not all ASCII: every label processed
      {"-x.\xC3\x9F", false, "-x.xn--zca"},
      {"-x.\xC3\x9F", true, nullptr},     // CheckHyphens
      {"a..\xC3\x9F", false, "a..xn--zca"},
      {"a..\xC3\x9F", true, nullptr},     // VerifyDnsLength: empty label
      {"a_b.\xC3\x9F", true, nullptr},    // STD3 rules
      {"fa\xC3\x9F.de", false, "xn--fa-hia.de"},  // non-transitional
      {"\xC2\xAD", false, nullptr},       // only an ignored code point: empty result
      {"", false, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.domain) + (c.strict ? " strict" : ""));
    // The second argument selects strict processing. The rows show strict adds the Punycode,
    // hyphen, empty-label and STD3 checks that lenient mode skips.
    auto result = domain_to_ascii(c.domain, c.strict);
    if (c.expected == nullptr) {
      // As in the parse table, the streamed value is read only on failure, which happens only when
      // a result exists.
      EXPECT_FALSE(result.has_value()) << *result;
    } else {
      // Comparing the optional to a C string passes only when a value is present and equal to it.
      EXPECT_EQ(result, c.expected);
    }
  }
}

}  // namespace
}  // namespace kelvo::url
