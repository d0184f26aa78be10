/*
 * Decides whether a host asking for a client certificate is the stored server's host, using ASCII
 * equality that ignores case.
 */
#include "shell/client_certificate.h"

#include <algorithm>

namespace kelvo::shell {
namespace {

// Only ASCII letters are folded; every other byte must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool offers_certificate_to(std::string_view host, std::string_view server_host) {
  if (host.empty() || server_host.empty() || host.size() != server_host.size()) return false;
  return std::equal(host.begin(), host.end(), server_host.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace kelvo::shell
