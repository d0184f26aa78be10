/*
 * Turns the shell's report of a failed load into the JSON the failure page reads.
 * failure_description classes the engine error through failure_kind, which also weighs whether the
 * system reports a network. It then names the kind and any certificate problems through the name
 * switches, and adds HTTP and certificate details only when they are present. is_server_load
 * separately decides whether a failed load belongs to the stored server origin.
 */
#include "bridge/load_failure.h"

#include "shell/packaged_scheme.h"
#include "url/url.h"

namespace kelvo::bridge {

using shell::CertificateProblem;
using shell::LoadError;

// The "other" case breaks instead of returning, so a value outside the listed enumerators also
// reaches the trailing "other".
std::string_view failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::no_answer:
      return "no-answer";
    case FailureKind::no_such_address:
      return "no-such-address";
    case FailureKind::network_down:
      return "network-down";
    case FailureKind::certificate:
      return "certificate";
    case FailureKind::page_stopped:
      return "page-stopped";
    case FailureKind::server_not_answering:
      return "server-not-answering";
    case FailureKind::client_certificate:
      return "client-certificate";
    case FailureKind::other:
      break;
  }
  return "other";
}

// Lookup, timeout and lost-connection errors depend on network_available. A timeout with the
// network up is no_answer, and with it down is network_down. A refused connection is no_answer
// either way.
FailureKind failure_kind(LoadError error, bool network_available) {
  switch (error) {
    case LoadError::connection_refused:
      return FailureKind::no_answer;
    case LoadError::host_not_found:
      return network_available ? FailureKind::no_such_address : FailureKind::network_down;
    case LoadError::timed_out:
    case LoadError::connection_lost:
      return network_available ? FailureKind::no_answer : FailureKind::network_down;
    case LoadError::network_unreachable:
      return FailureKind::network_down;
    case LoadError::certificate:
      return FailureKind::certificate;
    case LoadError::page_crashed:
      return FailureKind::page_stopped;
    case LoadError::server_not_answering:
      return FailureKind::server_not_answering;
    case LoadError::client_certificate:
      return FailureKind::client_certificate;
    case LoadError::other:
      break;
  }
  return FailureKind::other;
}

std::string_view certificate_problem_name(CertificateProblem problem) {
  switch (problem) {
    case CertificateProblem::unknown_issuer:
      return "unknown-issuer";
    case CertificateProblem::expired:
      return "expired";
    case CertificateProblem::not_yet_valid:
      return "not-yet-valid";
    case CertificateProblem::wrong_host:
      return "wrong-host";
    case CertificateProblem::revoked:
      return "revoked";
    case CertificateProblem::insecure:
      return "insecure";
    case CertificateProblem::other:
      break;
  }
  return "other";
}

json::Json failure_description(const shell::LoadFailure& failure) {
  const std::optional<url::Url> parsed = url::parse(failure.url);
  json::Json out = json::Json::object();
  out["kind"] = failure_kind_name(failure_kind(failure.error, failure.network_available));
  out["url"] = failure.url;
  // A packaged page (the wizard, whose process ended) is the app's own: no host.
  const bool packaged = parsed && parsed->scheme() == shell::kPackagedAssetScheme;
  // A URL that does not parse also leaves the host empty.
  out["host"] = parsed && !packaged ? parsed->hostname() : std::string();
  out["detail"] = failure.engine_message;
  // A zero status means no HTTP answer came, so status and reason are left out instead of being
  // sent as 0.
  if (failure.http_status != 0) {
    out["status"] = failure.http_status;
    out["reason"] = failure.http_reason;
  }
  if (failure.certificate) {
    const shell::CertificateFacts& facts = *failure.certificate;
    json::Json problems = json::Json::array();
    for (CertificateProblem problem : facts.problems) problems.push_back(certificate_problem_name(problem));
    out["certificate"] = {{"problems", std::move(problems)}, {"subject", facts.subject},
                          {"issuer", facts.issuer},         {"validFrom", facts.valid_from},
                          {"validUntil", facts.valid_until}, {"sha256", facts.sha256}};
  }
  return out;
}

bool is_server_load(std::string_view url, const std::optional<std::string>& server_origin) {
  // With no stored origin, no load counts as the server's.
  if (!server_origin) return false;
  const std::optional<url::Url> parsed = url::parse(url);
  // An unparsable URL is never a server load.
  return parsed && parsed->origin() == *server_origin;
}

}  // namespace kelvo::bridge
