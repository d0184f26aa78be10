// The certificate authority of the user's own: trusted only as picked and confirmed,
// for the stored server's host, and forgotten when setup chooses another server.

#include "unit/app/app_harness.h"
#include "setup/server_address.h"
#include "setup/server_authority.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::app {
namespace {

using Log = std::vector<std::string>;
using testing::AppHarness;
using testing::FakeShell;

// Authority commands are sent as the failure page of the main window.
const shell::Caller kFailureCaller{"main", "main", true, "app://localhost/failure.html", true, true};
// Holds the PEM text, subject and fingerprint. choose_authority answers with the fingerprint and
// subject, and the shell is handed the PEM.
const shell::AuthorityCertificate kHomeCa{"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
                                          "CN=Home CA", "AB:CD"};

// Always calls as kFailureCaller; a command that does not answer inside bridge reads as a "no
// answer" error.
shell::Answer call(FakeShell& shell, const std::string& command, const std::string& args = "{}") {
  std::optional<shell::Answer> answer;
  shell.bridge({kFailureCaller, command, args}, [&](shell::Answer a) { answer.emplace(std::move(a)); });
  return answer.value_or(Error{"no answer"});
}

// Order matters. trust_authority is refused until choose_authority has returned a pick, is refused
// for any other fingerprint, and is accepted only once per pick.
TEST(ServerAuthority, OnlyThePickedFingerprintIsTrustedForTheServersHostAndKeptForTheNextStart) {
  const AppHarness harness;
  harness.write_settings({"https://vault.home.arpa:8443/", setup::legal_version()});
  const auto record = setup::server_authority_path(harness.settings_file());
  (void)harness.launch({.while_running = [&](FakeShell& shell) {
    shell.log.clear();
    EXPECT_FALSE(call(shell, "trust_authority", R"({"sha256":"AB:CD"})").ok()) << "nothing was picked";
    // With picked_authority unset, the fake dialog behaves as cancelled.
    EXPECT_EQ(call(shell, "choose_authority").value(), "null") << "the dialog was cancelled";
    shell.picked_authority = std::optional(kHomeCa);
    EXPECT_EQ(call(shell, "choose_authority").value(), R"({"sha256":"AB:CD","subject":"CN=Home CA"})");
    EXPECT_FALSE(call(shell, "trust_authority", R"({"sha256":"EF:01"})").ok()) << "another fingerprint";
    // A refused trust_authority leaves no record on disk.
    EXPECT_FALSE(setup::load_server_authority(record));
    EXPECT_TRUE(call(shell, "trust_authority", R"({"sha256":"AB:CD"})").ok());
    // The shell gets the host alone, without the :8443 port, followed by the PEM. A refused
    // attempt logs no set_server_authority line.
    EXPECT_EQ(shell.log, (Log{"choose_authority main", "choose_authority main",
                              "set_server_authority vault.home.arpa " + kHomeCa.pem}));
    EXPECT_FALSE(call(shell, "trust_authority", R"({"sha256":"AB:CD"})").ok()) << "a pick is trusted once";
  }});
  // The record keeps the origin with its port and without the trailing slash of the stored URL.
  EXPECT_EQ(setup::load_server_authority(record),
            (setup::ServerAuthority{"https://vault.home.arpa:8443", "CN=Home CA", "AB:CD", kHomeCa.pem}));
  const testing::Outcome again = harness.launch({});
  // A later start applies the saved authority again without any dialog.
  EXPECT_NE(std::find(again.log.begin(), again.log.end(), "set_server_authority vault.home.arpa " + kHomeCa.pem),
            again.log.end());
}

// A KELVO_URL override means no set_server_authority at startup, but the stored record survives.
// finish_setup with another server does delete it.
TEST(ServerAuthority, AnotherServerInSetupForgetsItAndAnAddressFromTheEnvironmentDoesNot) {
  const AppHarness harness;
  harness.write_settings({"https://vault.home.arpa/", setup::legal_version()});
  const auto record = setup::server_authority_path(harness.settings_file());
  ASSERT_TRUE(setup::save_server_authority(record, {"https://vault.home.arpa", "CN=Home CA", "AB:CD", kHomeCa.pem}).ok());
  const testing::Outcome overridden = harness.launch({.env = {{"KELVO_URL", "https://elsewhere.test/"}}});
  EXPECT_EQ(std::count_if(overridden.log.begin(), overridden.log.end(),
                          [](const std::string& line) { return line.starts_with("set_server_authority"); }),
            0);
  // The load result converts to true while a record exists.
  EXPECT_TRUE(setup::load_server_authority(record)) << "a start elsewhere forgot it";
  (void)harness.launch({.while_running = [&](FakeShell& shell) {
    shell.log.clear();
    const std::string finish = R"({"serverUrl":"https://other.test/","openAtLogin":false,"acceptedVersion":")" +
                               std::string(setup::legal_version()) + R"("})";
    shell::Answer answer = Error{"no answer"};
    shell.bridge({{"main", "main", true, "app://localhost/index.html", true, true}, "finish_setup", finish},
                 [&](shell::Answer a) { answer = std::move(a); });
    EXPECT_TRUE(answer.ok()) << answer.error();
    // Two spaces: an empty host and an empty PEM, which clears the shell's authority for the new
    // server.
    EXPECT_NE(std::find(shell.log.begin(), shell.log.end(), "set_server_authority  "), shell.log.end());
  }});
  // After setup chose other.test, the record file no longer loads.
  EXPECT_FALSE(setup::load_server_authority(record));
}

}  // namespace
}  // namespace kelvo::app
