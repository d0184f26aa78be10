/*
 * Compares the packaged asset table with the assets folder in the source tree. Each file must be
 * served under its key, with decompressed content equal to the source, except that HTML is
 * compared by tag sequence and, on Linux, CSS lines that mention fonts are skipped. Web extension
 * scripts must be left out. The content security policy is checked against script hashes computed
 * here with the test's own SHA-256. Also covered: exact key lookup, damaged data, content types by
 * extension, and the packaged identity and window icon.
 */
#include "bridge/assets/packaged_assets.h"
#include "bridge/assets/packaged_config.h"
#include "shell/packaged_scheme.h"
#include "kelvo/build_config.h"
#include "unit/assets/sha256_base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace kelvo::bridge {
namespace {

namespace fs = std::filesystem;

// Source assets folder, from the build's KELVO_SOURCE_DIR.
const fs::path kAssetsDir = fs::path(KELVO_SOURCE_DIR) / "assets";

#ifdef __linux__
// Selects the CSS comparison and whether the font test runs.
constexpr bool linux_build = true;
#else
constexpr bool linux_build = false;
#endif

std::string read_source(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Splits on '\n'; a final newline does not add an empty last entry, so both sides are split alike.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Start tags in order, leaving out the ones a parser may add on its own.
std::vector<std::string> start_tags(const std::string& html) {
  std::vector<std::string> tags;
  // Requires a letter after '<', so closing tags and "<!DOCTYPE" are not counted.
  const std::regex tag("<([a-zA-Z][a-zA-Z0-9-]*)");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[1];
    // Lowercased so a change of tag case during serialising does not count as a difference.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name != "html" && name != "head" && name != "body") tags.push_back(name);
  }
  return tags;
}

// Scripts the web extension injects into the vault's page; never packaged.
bool for_the_web_extension(const fs::path& file) {
  // True when the first path component under the assets folder is web_extension.
  return *file.lexically_relative(kAssetsDir).begin() == "web_extension";
}

// The global script list as the content policy must carry it: every packaged script in
// key order, hashed here without the packer's code.
std::string expected_global_hashes() {
  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(kAssetsDir)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".js" || ext == ".mjs") && !for_the_web_extension(entry.path())) {
      // Keys start with '/' and use forward slashes, the same form find_packaged_asset takes.
      keys.push_back("/" + entry.path().lexically_relative(kAssetsDir).generic_string());
    }
  }
  std::sort(keys.begin(), keys.end());
  std::string list;
  for (const std::string& key : keys) {
    // Each hash carries a leading space, giving " 'sha256-A' 'sha256-B'", which is appended
    // straight after "'self'".
    list += " 'sha256-" + testing::sha256_base64(read_source(kAssetsDir / key.substr(1))) + "'";
  }
  return list;
}

// Fixed SHA-256 vectors pin the helper before the policy tests rely on it.
TEST(TestSha256, MatchesOpenSslDigests) {
  EXPECT_EQ(testing::sha256_base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(testing::sha256_base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  EXPECT_EQ(testing::sha256_base64("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE=");
  EXPECT_EQ(testing::sha256_base64(std::string(1000, 'a')), "Qe3s5C1j6Nm/UVqbppMuHCDLyfWl0TRkWttdsblzfqM=");
}

TEST(PackagedAssets, EveryFileUnderAssetsIsServedByItsKey) {
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kAssetsDir)) {
    if (!entry.is_regular_file()) continue;
    const std::string key = "/" + entry.path().lexically_relative(kAssetsDir).generic_string();
    SCOPED_TRACE(key);
    if (for_the_web_extension(entry.path())) {
      EXPECT_EQ(find_packaged_asset(key), nullptr) << "the web extension's script is served";
      continue;
    }
    // Counts only packaged files, so the size check at the end proves the table holds nothing
    // beyond the folder.
    ++files;
    const PackagedAsset* asset = find_packaged_asset(key);
    ASSERT_NE(asset, nullptr);
    const auto plain = decompress_asset(*asset);
    ASSERT_TRUE(plain.ok()) << plain.error();
    const std::string source = read_source(entry.path());
    const std::string served = as_text(plain.value());
    if (entry.path().extension() == ".html") {
      // Pages are stored as re-serialised after parsing: same elements, and boolean
      // attributes with an empty value.
      EXPECT_EQ(start_tags(served), start_tags(source));
      // rfind at position 0 checks that the page starts with the doctype.
      EXPECT_EQ(served.rfind("<!DOCTYPE html>", 0), 0u);
      EXPECT_EQ(served.find(" hidden "), std::string::npos);
      EXPECT_EQ(served.find(" hidden>"), std::string::npos);
    } else if (entry.path().extension() == ".css" && linux_build) {
      // Only the font lists differ (see LinuxPagesAskOnlyForFontsLinuxHas).
      const std::vector<std::string> served_lines = lines(served);
      const std::vector<std::string> source_lines = lines(source);
      // Line counts must match, so only the content of lines can differ.
      ASSERT_EQ(served_lines.size(), source_lines.size());
      for (std::size_t i = 0; i < source_lines.size(); ++i) {
        // Any line containing "font" is skipped, which also covers font-family lines.
        if (source_lines[i].find("font") == std::string::npos) {
          EXPECT_EQ(served_lines[i], source_lines[i]);
        }
      }
    } else {
      EXPECT_EQ(served, source);
    }
  }
  EXPECT_EQ(packaged_assets().size(), files);
  for (const char* key : {"/index.html", "/wizard.js", "/wizard.css", "/legal.json"}) {
    EXPECT_NE(find_packaged_asset(key), nullptr) << key;
  }
  // Makes sure the web extension branch above actually ran for a real file.
  EXPECT_TRUE(fs::is_regular_file(kAssetsDir / "web_extension" / "security_key.js"));
}

TEST(PackagedAssets, LinuxPagesAskOnlyForFontsLinuxHas) {
  if (!linux_build) GTEST_SKIP() << "the style sheets are served as written";
  for (const char* name : {"wizard.css", "failure.css"}) {
    SCOPED_TRACE(name);
    const PackagedAsset* asset = find_packaged_asset(std::string("/") + name);
    ASSERT_NE(asset, nullptr);
    const auto plain = decompress_asset(*asset);
    ASSERT_TRUE(plain.ok()) << plain.error();
    const std::string served = as_text(plain.value());
    EXPECT_NE(served.find("font: 15px/1.5 system-ui, sans-serif;"), std::string::npos);
    for (const char* family :
         {"-apple-system", "BlinkMacSystemFont", "Segoe UI", "ui-monospace", "SFMono-Regular", "Menlo"}) {
      EXPECT_EQ(served.find(family), std::string::npos) << family;
    }
    // The source keeps the stacks for the systems that have these fonts.
    EXPECT_NE(read_source(kAssetsDir / name).find("-apple-system, BlinkMacSystemFont, \"Segoe UI\", system-ui"),
              std::string::npos);
  }
}

TEST(PackagedAssets, LookupIsExact) {
  // Shows no normalising is done: an empty key, case changes, a trailing slash, a missing leading
  // slash and ".." segments all miss.
  for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/missing.js", "/../assets/index.html"}) {
    EXPECT_EQ(find_packaged_asset(path), nullptr) << path;
    EXPECT_FALSE(serve_packaged_asset(path).has_value()) << path;
  }
}

TEST(PackagedAssets, WizardPageCarriesTheComposedPolicy) {
  const auto served = serve_packaged_asset("/index.html");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->content_type, "text/html");
  ASSERT_TRUE(served->content_security_policy.has_value());
  const std::string wizard_hash = " 'sha256-" + testing::sha256_base64(read_source(kAssetsDir / "wizard.js")) + "'";
  // Guards the literal policy below: if another script were packaged, the expected string would
  // have to change.
  ASSERT_EQ(expected_global_hashes(), wizard_hash) << "the wizard script is the only packaged script";
  EXPECT_EQ(*served->content_security_policy,
            "default-src 'self'; script-src 'self'" + wizard_hash +
                "; style-src 'self'; img-src 'self' data:; connect-src 'self' " + std::string(shell::kBridgeScheme) +
                ": " + std::string(shell::kBridgeHttpOrigin) +
                "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
  EXPECT_EQ(served->frame_options, "DENY");
  // index.html has no page-only hashes, so its script-src holds only the global list.
  EXPECT_TRUE(find_packaged_asset("/index.html")->page_script_hashes.empty());
}

TEST(PackagedAssets, PageHashesFollowTheGlobalOnes) {
  constexpr std::string_view page_hashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  const PackagedAsset page{"/page.html", 0, {}, page_hashes};
  // Page hashes come after the global list, in the order the asset lists them.
  const std::string policy = content_security_policy_for(page);
  EXPECT_NE(policy.find("; script-src 'self'" + expected_global_hashes() + " 'sha256-AAAA' 'sha256-BBBB'; "),
            std::string::npos)
      << policy;
}

TEST(PackagedAssets, OnlyPagesGetAPolicy) {
  for (const char* key : {"/wizard.js", "/wizard.css", "/legal.json"}) {
    const auto served = serve_packaged_asset(key);
    ASSERT_TRUE(served.has_value()) << key;
    EXPECT_FALSE(served->content_security_policy.has_value()) << key;
  }
}

TEST(PackagedAssets, DamagedDataIsAnErrorNotACrash) {
  constexpr std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  // Bytes that do not decode at all must give an error result.
  EXPECT_FALSE(decompress_asset(PackagedAsset{"/x.js", 10, garbage, {}}).ok());
  // Data that decodes to fewer bytes than recorded is damaged too.
  const PackagedAsset* real = find_packaged_asset("/wizard.js");
  ASSERT_NE(real, nullptr);
  // Real compressed data with plain_size one larger than recorded decodes short; that is also an
  // error.
  EXPECT_FALSE(decompress_asset(PackagedAsset{"/x.js", real->plain_size + 1, real->compressed, {}}).ok());
}

TEST(ContentType, FollowsTheExtension) {
  // The extension is matched without case, only the last extension counts, and a dotted folder
  // name gives no type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/wizard.js", "text/javascript"},
      {"/lib/mod.mjs", "text/javascript"},
      {"/wizard.css", "text/css"},
      {"/legal.json", "application/json"},
      {"/icons/mark.svg", "image/svg+xml"},
      {"/a.PNG", "image/png"},
      {"/README", "application/octet-stream"},
      {"/dir.js/README", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

// The packaged configuration and the build name the same application, or the
// settings folder and the version shown would depend on which one was read.
TEST(PackagedConfig, IdentityMatchesTheBuild) {
  const PackagedConfig& config = packaged_config();
  EXPECT_EQ(config.identity.product_name, build::kProductName);
  EXPECT_EQ(config.identity.version, build::kVersion);
  EXPECT_EQ(config.identity.identifier, build::kAppId) << "the settings folder would move";
}

// The bundle icons are checked by the packer, which stops the build without them.
TEST(PackagedConfig, TheDefaultIconIsAPicture) {
  const PackagedConfig& config = packaged_config();
  const RgbaIcon& icon = config.default_window_icon;
  // Expected size: 32 × 32 pixels × 4 bytes = 4096.
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // A real picture: transparent corners and an opaque middle.
  EXPECT_EQ(icon.rgba[3], 0);
  // (16 × 32 + 16) × 4 + 3 = 2115 is the alpha byte of the pixel at row 16, column 16.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace kelvo::bridge
