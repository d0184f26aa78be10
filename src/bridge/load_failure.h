#pragma once
// A server page that could not load: which of the failure page's kinds it is, and
// what the page is told about it.

#include "json/json.h"
#include "shell/shell.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::bridge {

// The packaged page shown in place of a server page that could not load.
inline constexpr char kFailurePagePath[] = "/failure.html";

// What the failure page says happened.
enum class FailureKind {
  no_answer,        // refused, timed out or cut off
  no_such_address,  // the name lookup found nothing
  network_down,     // this computer has no network
  certificate,      // the server's certificate was not trusted
  page_stopped,     // the page's process ended twice in a short time
  server_not_answering,  // a proxy answered that the server behind it is down
  client_certificate,    // the server asked for a certificate and none was given
  other,            // anything else the engine reports
};

// The page's name for a kind: "no-answer", "no-such-address", "network-down",
// "certificate", "page-stopped", "server-not-answering", "client-certificate", "other".
std::string_view failure_kind_name(FailureKind kind);

// The kind for an engine's report. A name that cannot be found or a server that
// cannot be reached while the system says the network is gone counts as the
// network being down; a refusal never does, as some host answered it.
FailureKind failure_kind(shell::LoadError error, bool network_available);

// The page's name for a certificate problem: "unknown-issuer", "expired",
// "not-yet-valid", "wrong-host", "revoked", "insecure", "other".
std::string_view certificate_problem_name(shell::CertificateProblem problem);

// What the failure page reads: {"kind", "url", "host", "detail"}; for a proxy's
// answer "status" and "reason"; and, for a
// certificate, "certificate": {"problems", "subject", "issuer", "validFrom",
// "validUntil", "sha256"}. The host of a packaged page is empty.
json::Json failure_description(const shell::LoadFailure& failure);

// Whether a failed top-level load is one the failure page stands in for: a page of
// the stored server origin, compared as the navigation policy does.
bool is_server_load(std::string_view url, const std::optional<std::string>& server_origin);

}  // namespace kelvo::bridge
