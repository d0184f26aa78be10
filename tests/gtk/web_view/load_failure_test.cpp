// The engine's load errors and certificate flags in the shell's neutral terms.

#include "shell/gtk/web_view_features.h"

#include <gtest/gtest.h>

namespace kelvo::shell::gtk {
namespace {

TEST(LoadFailure, EngineErrorsMapToNeutralErrors) {
  const struct {
    GQuark domain;
    int code;
    std::optional<LoadError> error;
  } table[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, LoadError::connection_refused},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, LoadError::host_not_found},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, LoadError::host_not_found},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, LoadError::network_unreachable},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, LoadError::timed_out},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, LoadError::network_unreachable},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, LoadError::network_unreachable},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, LoadError::connection_lost},
      {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, LoadError::connection_lost},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, LoadError::certificate},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, LoadError::other},
      {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, LoadError::other},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, LoadError::other},
      {g_quark_from_static_string("some-other-error-quark"), 1, LoadError::other},
      // Not failures: a load replaced by another, or stopped by a decision of ours.
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, std::nullopt},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, std::nullopt},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, std::nullopt},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, std::nullopt},
      {WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION, std::nullopt},
  };
  for (const auto& row : table) {
    EXPECT_EQ(load_error_from(row.domain, row.code), row.error) << g_quark_to_string(row.domain) << " " << row.code;
  }
}

TEST(LoadFailure, CertificateFlagsNameTheirProblems) {
  using P = CertificateProblem;
  const struct {
    int flags;
    std::vector<P> problems;
  } table[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, {P::unknown_issuer}},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, {P::wrong_host}},
      {G_TLS_CERTIFICATE_EXPIRED, {P::expired}},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, {P::not_yet_valid}},
      {G_TLS_CERTIFICATE_REVOKED, {P::revoked}},
      {G_TLS_CERTIFICATE_INSECURE, {P::insecure}},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, {P::other}},
      {G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY | G_TLS_CERTIFICATE_EXPIRED,
       {P::unknown_issuer, P::wrong_host, P::expired}},
      {0, {P::other}},
  };
  for (const auto& row : table) {
    EXPECT_EQ(certificate_problems(static_cast<GTlsCertificateFlags>(row.flags)), row.problems) << row.flags;
  }
}

}  // namespace
}  // namespace kelvo::shell::gtk
