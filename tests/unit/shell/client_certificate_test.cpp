// Which hosts are offered a certificate of the user's own.

#include "shell/client_certificate.h"

#include <gtest/gtest.h>

namespace kelvo::shell {
namespace {

TEST(ClientCertificate, OnlyTheServersOwnHostIsOfferedOne) {
  struct Case {
    const char* host;
    const char* server;
    bool offered;
  };
  for (const Case& c : {
           Case{"vault.home.arpa", "vault.home.arpa", true},
           Case{"Vault.Home.ARPA", "vault.home.arpa", true},
           Case{"127.0.0.1", "127.0.0.1", true},
           Case{"cdn.home.arpa", "vault.home.arpa", false},        // a frame or image elsewhere
           Case{"home.arpa", "vault.home.arpa", false},            // the parent domain
           Case{"vault.home.arpa.evil.test", "vault.home.arpa", false},
           Case{"evil-vault.home.arpa", "vault.home.arpa", false},
           Case{"127.0.0.1", "localhost", false},                  // the same machine by another name
           Case{"vault.home.arpa", "", false},                     // no server stored
           Case{"", "vault.home.arpa", false},
       }) {
    EXPECT_EQ(offers_certificate_to(c.host, c.server), c.offered) << c.host << " for " << c.server;
  }
}

}  // namespace
}  // namespace kelvo::shell
