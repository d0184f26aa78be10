// The home certificate authority's record beside settings.json.

#include "setup/server_authority.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace kelvo::setup {
namespace {

using testing::TempDir;

// One record holding an origin, a subject, a fingerprint and a PEM text, used by both tests.
const ServerAuthority kAuthority{"https://vault.home.arpa:8443", "CN=Home CA,O=Home", "AB:CD",
                                 "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"};

// The record lives beside settings.json as server-authority.json. It is written with mode 0600, so
// only its owner can read or write it. Forgetting removes it, and forgetting a missing file still
// succeeds.
TEST(ServerAuthority, SavedOnlyForTheUserAndReadBack) {
  TempDir dir;
  const auto file = server_authority_path(dir.path() / "kelvo" / "settings.json");
  EXPECT_EQ(file, dir.path() / "kelvo" / "server-authority.json");
  ASSERT_TRUE(save_server_authority(file, kAuthority).ok());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  EXPECT_EQ(load_server_authority(file), kAuthority);
  ASSERT_TRUE(forget_server_authority(file).ok());
  EXPECT_EQ(load_server_authority(file), std::nullopt);
  EXPECT_TRUE(forget_server_authority(file).ok()) << "a missing file is already forgotten";
}

// The whole record round-trips. Any text that is empty or not an object is refused, as is a record
// with a part absent, empty where tested, or of the wrong type.
TEST(ServerAuthority, ARecordMissingAPartIsNone) {
  const std::string whole = serialize_server_authority(kAuthority);
  EXPECT_EQ(parse_server_authority(whole), kAuthority);
  for (const char* text : {"", "null", "[]", R"({"origin":"https://a","subject":"","sha256":"AB"})",
                           R"({"origin":"https://a","subject":"","sha256":"AB","pem":""})",
                           R"({"origin":"","subject":"","sha256":"AB","pem":"x"})",
                           R"({"origin":"https://a","subject":1,"sha256":"AB","pem":"x"})"}) {
    EXPECT_EQ(parse_server_authority(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace kelvo::setup
