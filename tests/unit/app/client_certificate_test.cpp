// The certificate of the user's own for a server behind mutual TLS: offered to the
// stored server's host only, remembered as the shell reports the user's choice,
// forgotten when it stops working, on the failure page's word, and with the server.

#include "unit/app/app_harness.h"
#include "setup/client_certificate.h"
#include "setup/server_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::app {
namespace {

using Log = std::vector<std::string>;
using testing::AppHarness;
using testing::FakeShell;

constexpr char kToken[] = "pkcs11:token=Home%20Card;id=%01;type=cert";
constexpr char kKey[] = "pkcs11:token=Home%20Card;id=%01;type=private";
// This caller stands for the main frame of the packaged failure page, and the failure-page test
// sends its bridge call as it.
const shell::Caller kFailureCaller{"main", "main", true, "app://localhost/failure.html", true, true};

TEST(ClientCertificate, TheChoiceIsKeptForTheServerOfferedAtTheNextStartAndForgottenWhenItStopsWorking) {
  const AppHarness harness;
  harness.write_settings({"https://Vault.Home.arpa:8443/", setup::legal_version()});
  const auto record = setup::client_certificate_path(harness.settings_file());
  (void)harness.launch({.while_running = [&](FakeShell& shell) {
    // "none" after the host means no remembered certificate is offered on this first start.
    EXPECT_EQ(shell.certificate_offers, Log{"vault.home.arpa none"}) << "nothing remembered yet";
    ASSERT_TRUE(shell.certificate_news);
    // Reporting the user's choice through the shell's callback is what writes the record, which is
    // checked after the process ends.
    shell.certificate_news(shell::ClientCertificateChoice{true, kToken, kKey, "CN=Ada"});
  }});
  EXPECT_EQ(setup::load_client_certificate(record),
            (setup::ClientCertificate{"https://vault.home.arpa:8443", setup::CertificateSource::token, kToken, kKey,
                                      "CN=Ada"}));
  (void)harness.launch({.while_running = [&](FakeShell& shell) {
    // On the next start the remembered token URI is offered for the same host.
    EXPECT_EQ(shell.certificate_offers, Log{std::string("vault.home.arpa ") + kToken});
    // Token gone, certificate expired or file missing: the shell says so.
    shell.certificate_news(std::nullopt);
  }});
  // A report of nothing (nullopt) removes the record.
  EXPECT_FALSE(setup::load_client_certificate(record));
}

TEST(ClientCertificate, ChooseCertificateOnTheFailurePageForgetsItAndLoadsTheServerAgain) {
  const AppHarness harness;
  harness.write_settings({"https://vault.home.arpa/", setup::legal_version()});
  const auto record = setup::client_certificate_path(harness.settings_file());
  // A file-sourced certificate with an empty key is stored before start-up so that there is
  // something to forget.
  ASSERT_TRUE(setup::save_client_certificate(record, {"https://vault.home.arpa", setup::CertificateSource::file,
                                                      "/home/ada/ada.p12", "", "CN=Ada"})
                  .ok());
  (void)harness.launch({.while_running = [&](FakeShell& shell) {
    // The failure page must take a client-certificate load error on the server's URL, which
    // load_failed signals by returning true.
    EXPECT_TRUE(shell.windows.at("main").options.load_failed(
        {shell::LoadError::client_certificate, "https://vault.home.arpa/", "", true, std::nullopt}));
    // Clearing both records here means the checks below see only what the bridge call causes.
    shell.log.clear();
    shell.certificate_offers.clear();
    std::optional<shell::Answer> answer;
    shell.bridge({kFailureCaller, "choose_client_certificate", std::string("{}")},
                 [&](shell::Answer a) { answer.emplace(std::move(a)); });
    ASSERT_TRUE(answer && answer->ok());
    // Once the certificate is forgotten, the host is offered with nothing and the server is
    // navigated to again.
    EXPECT_EQ(shell.certificate_offers, Log{"vault.home.arpa none"});
    EXPECT_EQ(shell.log, Log{"navigate main https://vault.home.arpa/"});
    EXPECT_FALSE(setup::load_client_certificate(record));
  }});
}

TEST(ClientCertificate, AnotherServerInSetupForgetsItAndAnAddressFromTheEnvironmentDoesNot) {
  const AppHarness harness;
  harness.write_settings({"https://vault.home.arpa/", setup::legal_version()});
  const auto record = setup::client_certificate_path(harness.settings_file());
  ASSERT_TRUE(setup::save_client_certificate(
                  record, {"https://vault.home.arpa", setup::CertificateSource::token, kToken, kKey, "CN=Ada"})
                  .ok());
  (void)harness.launch({.env = {{"KELVO_URL", "https://elsewhere.test/"}}, .while_running = [&](FakeShell& shell) {
    // With KELVO_URL set, the offer goes to the environment's host, not the stored one.
    EXPECT_EQ(shell.certificate_offers, Log{"elsewhere.test none"});
  }});
  // The stored record survives because the stored server did not change.
  EXPECT_TRUE(setup::load_client_certificate(record)) << "a start elsewhere forgot it";
  (void)harness.launch({.while_running = [&](FakeShell& shell) {
    // This keeps the callback handed out for the stored server so that it can be called after
    // setup switches servers.
    const shell::ClientCertificateNews old_server = shell.certificate_news;
    const std::string finish = R"({"serverUrl":"https://other.test/","openAtLogin":false,"acceptedVersion":")" +
                               std::string(setup::legal_version()) + R"("})";
    // The answer starts as an error, so the check below fails unless the bridge call answers.
    shell::Answer answer = Error{"no answer"};
    shell.bridge({{"main", "main", true, "app://localhost/index.html", true, true}, "finish_setup", finish},
                 [&](shell::Answer a) { answer = std::move(a); });
    EXPECT_TRUE(answer.ok()) << answer.error();
    // Finishing setup with a new server offers that server's host with nothing.
    EXPECT_EQ(shell.certificate_offers.back(), "other.test none");
    EXPECT_FALSE(setup::load_client_certificate(record));
    // A choice made in a prompt for the old server is not kept for the new one.
    old_server(shell::ClientCertificateChoice{true, kToken, kKey, "CN=Ada"});
    // A choice arriving through the old server's callback must not write a record.
    EXPECT_FALSE(setup::load_client_certificate(record));
  }});
}

}  // namespace
}  // namespace kelvo::app
