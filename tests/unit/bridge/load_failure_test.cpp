// What the failure page is told about a server page that could not load.

#include "bridge/load_failure.h"

#include <gtest/gtest.h>

namespace kelvo::bridge {
namespace {

using shell::CertificateProblem;
using shell::LoadError;

// The network flag changes the kind only where nothing answered: timed_out, connection_lost and
// host_not_found become network-down when it is false, network_unreachable is network-down either
// way, and every other error keeps one kind regardless of the flag.
TEST(LoadFailure, EngineErrorsMapToThePagesKinds) {
  const struct {
    LoadError error;
    bool network_available;
    std::string_view kind;
  } table[] = {
      {LoadError::connection_refused, true, "no-answer"},
      // Something answered with the refusal: the network is there whatever the system says.
      {LoadError::connection_refused, false, "no-answer"},
      {LoadError::timed_out, true, "no-answer"},
      {LoadError::timed_out, false, "network-down"},
      {LoadError::connection_lost, true, "no-answer"},
      {LoadError::connection_lost, false, "network-down"},
      {LoadError::host_not_found, true, "no-such-address"},
      {LoadError::host_not_found, false, "network-down"},
      {LoadError::network_unreachable, true, "network-down"},
      {LoadError::network_unreachable, false, "network-down"},
      {LoadError::certificate, true, "certificate"},
      {LoadError::certificate, false, "certificate"},
      {LoadError::server_not_answering, true, "server-not-answering"},
      {LoadError::server_not_answering, false, "server-not-answering"},
      {LoadError::client_certificate, true, "client-certificate"},
      {LoadError::client_certificate, false, "client-certificate"},
      {LoadError::other, true, "other"},
      {LoadError::other, false, "other"},
      {LoadError::page_crashed, true, "page-stopped"},
      {LoadError::page_crashed, false, "page-stopped"},
  };
  // Each row goes through failure_kind and then failure_kind_name, so both the mapping and the
  // page's spelling of each kind are checked together.
  for (const auto& row : table) {
    // The enum is streamed as its integer so a failing row names its error by number.
    EXPECT_EQ(failure_kind_name(failure_kind(row.error, row.network_available)), row.kind)
        << static_cast<int>(row.error) << " available=" << row.network_available;
  }
}

// Expected JSON comes from write_compact with keys in sorted order; the optional keys certificate,
// reason and status appear only when their facts are present, as the rows without them show.
TEST(LoadFailure, DescriptionCarriesTheAddressAndTheCertificatesFacts) {
  // host is the URL's host alone, without port, path or fragment, while url is reported whole,
  // fragment included.
  shell::LoadFailure refused{LoadError::connection_refused, "http://localhost:3000/vault#items", "Connection refused",
                             true, std::nullopt};
  EXPECT_EQ(json::write_compact(failure_description(refused)),
            R"({"detail":"Connection refused","host":"localhost","kind":"no-answer",)"
            R"("url":"http://localhost:3000/vault#items"})");

  // The certificate facts are given positionally as problem list, subject, issuer, start and end
  // of validity, and SHA-256 fingerprint, and land under problems, subject, issuer, validFrom,
  // validUntil and sha256. A punycode host is reported as written, not converted.
  shell::LoadFailure untrusted{LoadError::certificate, "https://xn--bcher-kva.example/", "", true,
                               shell::CertificateFacts{{CertificateProblem::unknown_issuer,
                                                        CertificateProblem::wrong_host, CertificateProblem::expired,
                                                        CertificateProblem::not_yet_valid,
                                                        CertificateProblem::revoked, CertificateProblem::insecure,
                                                        CertificateProblem::other},
                                                       "CN=localhost",
                                                       "CN=Home CA,O=Home",
                                                       "2026-01-01T00:00:00Z",
                                                       "2027-01-01T00:00:00Z",
                                                       "AB:CD"}};
  // Problems keep their given order and are spelled in lower case with hyphens; an empty detail is
  // still written as an empty string.
  EXPECT_EQ(json::write_compact(failure_description(untrusted)),
            R"({"certificate":{"issuer":"CN=Home CA,O=Home","problems":["unknown-issuer","wrong-host","expired",)"
            R"("not-yet-valid","revoked","insecure","other"],"sha256":"AB:CD","subject":"CN=localhost",)"
            R"("validFrom":"2026-01-01T00:00:00Z","validUntil":"2027-01-01T00:00:00Z"},"detail":"",)"
            R"("host":"xn--bcher-kva.example","kind":"certificate","url":"https://xn--bcher-kva.example/"})");

  // The wizard's process ended: a packaged page has no host to name.
  shell::LoadFailure wizard{LoadError::page_crashed, "app://localhost/index.html", "The page's process crashed", true,
                            std::nullopt};
  // host is kept as an empty string rather than left out of the object.
  EXPECT_EQ(json::write_compact(failure_description(wizard)),
            R"({"detail":"The page's process crashed","host":"","kind":"page-stopped",)"
            R"("url":"app://localhost/index.html"})");
  shell::LoadFailure gateway{LoadError::server_not_answering, "https://vault.home.arpa/", "", true, std::nullopt};
  // status and reason are set on the struct after construction; the JSON writes status as a number
  // beside the reason text.
  gateway.http_status = 502;
  gateway.http_reason = "Bad Gateway";
  EXPECT_EQ(json::write_compact(failure_description(gateway)),
            R"({"detail":"","host":"vault.home.arpa","kind":"server-not-answering","reason":"Bad Gateway",)"
            R"("status":502,"url":"https://vault.home.arpa/"})");
}

// A load counts as the server's only when scheme, host and port equal the stored origin's,
// compared without case; path, query and fragment are ignored, packaged pages and unparsable
// addresses never count, and nothing counts with no stored origin.
TEST(LoadFailure, OnlyTheStoredServersPagesCount) {
  const std::optional<std::string> origin = "http://localhost:3000";
  const struct {
    std::string_view url;
    std::optional<std::string> origin;
    bool counts;
  } table[] = {
      {"http://localhost:3000/", origin, true},
      {"http://localhost:3000/vault?x=1#y", origin, true},
      {"HTTP://LOCALHOST:3000", origin, true},
      {"http://localhost:3001/", origin, false},
      {"https://localhost:3000/", origin, false},
      {"http://127.0.0.1:3000/", origin, false},
      {"app://localhost/index.html", origin, false},
      {"app://localhost/failure.html", origin, false},
      {"not a url", origin, false},
      {"http://localhost:3000/", std::nullopt, false},
  };
  for (const auto& row : table) EXPECT_EQ(is_server_load(row.url, row.origin), row.counts) << row.url;
}

}  // namespace
}  // namespace kelvo::bridge
