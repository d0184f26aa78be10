// The record of the certificate shown to the stored server, beside settings.json.

#include "setup/client_certificate.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kelvo::setup {
namespace {

using testing::TempDir;

// A token record names both the certificate and its private key by pkcs11 URI.
const ClientCertificate kToken{"https://vault.home.arpa:8443", CertificateSource::token,
                               "pkcs11:token=Home%20Card;id=%01;type=cert", "pkcs11:token=Home%20Card;id=%01;type=private",
                               "CN=Ada,O=Home"};
// A file record has an absolute path and an empty key.
const ClientCertificate kFile{"https://vault.home.arpa", CertificateSource::file, "/home/ada/ada.p12", "", "CN=Ada"};

TEST(ClientCertificate, SavedOnlyForTheUserReadBackAndForgotten) {
  TempDir dir;
  // The record lives beside settings.json in the same folder.
  const auto file = client_certificate_path(dir.path() / "kelvo" / "settings.json");
  EXPECT_EQ(file, dir.path() / "kelvo" / "client-certificate.json");
  for (const ClientCertificate& record : {kToken, kFile}) {
    ASSERT_TRUE(save_client_certificate(file, record).ok());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Only the permission bits are compared: the file must be readable and writable by its owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(load_client_certificate(file), record);
  }
  // A file someone widened is narrowed again when next written.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // Rewriting restores 0600 rather than keeping the widened mode.
  ASSERT_TRUE(save_client_certificate(file, kToken).ok());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  ASSERT_TRUE(forget_client_certificate(file).ok());
  EXPECT_EQ(load_client_certificate(file), std::nullopt);
  EXPECT_TRUE(forget_client_certificate(file).ok()) << "a missing file is already forgotten";
}

TEST(ClientCertificate, OnlyAWholeRecordOfAKnownSourceIsRead) {
  // Serialising then parsing gives back an equal record for both sources.
  EXPECT_EQ(parse_client_certificate(serialize_client_certificate(kToken)), kToken);
  EXPECT_EQ(parse_client_certificate(serialize_client_certificate(kFile)), kFile);
  // Each text breaks one rule in turn. The list covers non-objects, a missing label, an empty
  // origin and an unknown source. It also covers a token whose location is not a pkcs11 URI or
  // whose key is empty, a file with a relative path or a separate key, and a label that is not a
  // string.
  for (const char* text : {
           "", "null", "[]",
           R"({"origin":"https://a","source":"token","location":"pkcs11:id=%01","key":"pkcs11:id=%01"})",
           R"({"origin":"","source":"file","location":"/a.p12","key":"","label":""})",
           R"({"origin":"https://a","source":"card","location":"/a.p12","key":"","label":""})",
           R"({"origin":"https://a","source":"token","location":"/a.p12","key":"pkcs11:id=%01","label":""})",
           R"({"origin":"https://a","source":"token","location":"pkcs11:id=%01","key":"","label":""})",
           R"({"origin":"https://a","source":"file","location":"a.p12","key":"","label":""})",
           R"({"origin":"https://a","source":"file","location":"/a.pem","key":"a.key","label":""})",
           R"({"origin":"https://a","source":"file","location":"/a.p12","key":"","label":1})",
       }) {
    EXPECT_EQ(parse_client_certificate(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace kelvo::setup
