/*
 * Checks, row by row, which downloads allow_download lets through and what file name
 * safe_file_name proposes for a suggested name. The allowed rows are blob or data exports made
 * while the stored server's page shows, and attachment-typed responses from that exact origin or
 * from a packaged page; every other row is refused. Each expectation streams the row's name so
 * that a failing row identifies itself.
 */
#include "bridge/download_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvo::bridge {
namespace {

// The stored origin has no path, so only a URL with exactly this scheme, host and port matches it;
// localhost or https on the same port do not.
const std::optional<std::string> kServer = "http://127.0.0.1:3000";
constexpr char kServerPage[] = "http://127.0.0.1:3000/#/vault";
constexpr char kWizard[] = "app://localhost/index.html";
// Only the disposition type counts, not its parameters: rows expect " ATTACHMENT ;x=1" to pass,
// being trimmed and compared without case, while "attachments" fails.
constexpr char kAttachment[] = "attachment; filename=\"secret.txt\"";

struct DownloadCase {
  const char* name;
  // No value means no server is stored, as after setup is run again; then a blob from the former
  // server is refused, while a packaged page's attachment still passes.
  std::optional<std::string> server_origin;
  std::string url;
  std::string page_url;
  std::string content_disposition;
  bool allowed;
};

TEST(AllowDownload, OnlyTheServersExportsAndAttachments) {
  const std::vector<DownloadCase> table = {
      {"export made by the server's page", kServer, "blob:http://127.0.0.1:3000/5f0c", kServerPage, "", true},
      {"data export from the server's page", kServer, "data:text/csv;base64,YQ==", kServerPage, "", true},
      {"attachment from the server", kServer, "http://127.0.0.1:3000/api/file", kServerPage, kAttachment, true},
      {"attachment type in capitals", kServer, "http://127.0.0.1:3000/f", kServerPage, " ATTACHMENT ;x=1", true},
      {"attachment from a packaged page", std::nullopt, "app://localhost/legal.json", kWizard, "attachment", true},
      {"server response shown inline", kServer, "http://127.0.0.1:3000/f", kServerPage, "inline", false},
      {"server response without the header", kServer, "http://127.0.0.1:3000/f", kServerPage, "", false},
      {"attachment-like type", kServer, "http://127.0.0.1:3000/f", kServerPage, "attachments", false},
      {"attachment from another origin", kServer, "http://localhost:3000/f", kServerPage, kAttachment, false},
      {"attachment from the server over https", kServer, "https://127.0.0.1:3000/f", kServerPage, kAttachment, false},
      {"blob of another origin", kServer, "blob:http://localhost:3000/5f0c", kServerPage, "", false},
      {"blob of an opaque origin", kServer, "blob:null/5f0c", kServerPage, "", false},
      {"export while the wizard shows", kServer, "blob:http://127.0.0.1:3000/5f0c", kWizard, "", false},
      {"data export from the wizard", kServer, "data:text/plain,a", kWizard, "", false},
      {"export after setup was run again", std::nullopt, "blob:http://127.0.0.1:3000/5f0c", kServerPage, "", false},
      {"attachment while another page shows", kServer, "http://127.0.0.1:3000/f", "http://evil.test/", kAttachment,
       false},
      {"data export from another page", kServer, "data:text/plain,a", "http://evil.test/", "", false},
      {"file URL", kServer, "file:///etc/passwd", kServerPage, kAttachment, false},
      {"URL that does not parse", kServer, "http://[::1", kServerPage, kAttachment, false},
      {"page that does not parse", kServer, "blob:http://127.0.0.1:3000/5f0c", "", "", false},
  };
  // The request is brace-built from the download URL, the showing page's URL and the header, in
  // that order; the stored origin is passed separately so each row can vary it.
  for (const auto& c : table) {
    EXPECT_EQ(allow_download({c.url, c.page_url, c.content_disposition}, c.server_origin), c.allowed) << c.name;
  }
}

TEST(SafeFileName, KeepsOnlyAPlainName) {
  // Rows cover stripping folders with either separator, removing C0, DEL, C1 and bidirectional
  // control characters, dropping ill-formed UTF-8 bytes, trimming blanks, and the fallback
  // "download" when nothing usable is left, including "." and "..".
  const struct {
    const char* name;
    // A std::string lets a row hold embedded NUL bytes; the control-character row is built with an
    // explicit length of 13 so its trailing NULs are kept.
    std::string suggested;
    std::string proposed;
  } table[] = {
      {"plain name", "vault export.json", "vault export.json"},
      {"unicode kept", "Tresor-\xc3\xbc\xe2\x9c\x93.csv", "Tresor-\xc3\xbc\xe2\x9c\x93.csv"},
      {"unix folders", "../../.ssh/authorized_keys", "authorized_keys"},
      {"windows folders", "C:\\Users\\me\\secret.txt", "secret.txt"},
      {"control characters", std::string("a\x01\tb\nc\x7f.txt\0", 13), "abc.txt"},
      {"C1 control", "a\xc2\x85" "b.txt", "ab.txt"},
      {"right-to-left override", "invoice\xe2\x80\xaetxt.exe", "invoicetxt.exe"},
      {"ill-formed UTF-8", "a\xff\xc3(b.txt", "a(b.txt"},
      {"surrounding spaces", "  report.csv \t", "report.csv"},
      {"empty", "", "download"},
      {"only a folder", "exports/", "download"},
      {"dot", ".", "download"},
      {"dot dot", "..", "download"},
      {"dot dot after folders", "a/b/..", "download"},
      {"only control characters", "\x01\x02", "download"},
      {"hidden file kept as named", ".env", ".env"},
  };
  for (const auto& c : table) EXPECT_EQ(safe_file_name(c.suggested), c.proposed) << c.name;
}

// The proposed name stays within 255 bytes: the stem is cut and a short extension kept; a 300-byte
// run of b's after "a." is no extension, so "a." plus 253 b's fills exactly 255 bytes.
TEST(SafeFileName, LongNamesKeepTheirExtensionAndWholeCharacters) {
  const std::string stem(300, 'a');
  // 300 a's plus ".json" exceed the limit; 255 minus the 5 bytes of ".json" leaves room for 250
  // a's.
  EXPECT_EQ(safe_file_name(stem + ".json"), std::string(250, 'a') + ".json");

  // Two-byte characters: the cut never splits one.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xc3\xbc";
  const std::string proposed = safe_file_name(wide + ".csv");
  EXPECT_LE(proposed.size(), 255u);
  // 400 bytes of two-byte characters plus ".csv": 255 minus 4 leaves 251 bytes, an odd count that
  // would split a character, so the stem is cut to 250 bytes, 125 whole characters.
  EXPECT_EQ(proposed, wide.substr(0, 250) + ".csv");

  // A long "extension" is no extension: the name is simply cut.
  EXPECT_EQ(safe_file_name("a." + std::string(300, 'b')), "a." + std::string(253, 'b'));
}

}  // namespace
}  // namespace kelvo::bridge
