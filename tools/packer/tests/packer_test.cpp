/*
 * GoogleTest cases for the packer: fixed-digest hashing, page parsing and serialisation, Brotli
 * round trips, PNG decoding, C++ literal escaping, directory packing and the Linux font-list
 * rewrite. The PackPages fixture gives each test its own temporary directory, named after the test
 * and cleared before and after it. brotli_decode reverses compression using the recorded plain
 * size.
 */
#include "packer.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <fstream>

namespace kelvo::packer {
namespace {

std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The buffer is exactly plain_size long and the decoder fails if the output would not fit, so a
// wrong plain_size shows up as a failed expectation; the string is then trimmed to what was
// written.
std::string brotli_decode(const Bytes& compressed, std::size_t plain_size) {
  std::string plain(plain_size, '\0');
  std::size_t size = plain.size();
  EXPECT_EQ(BrotliDecoderDecompress(compressed.size(), compressed.data(), &size,
                                    reinterpret_cast<std::uint8_t*>(plain.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  plain.resize(size);
  return plain;
}

TEST(ScriptHash, MatchesKnownDigests) {
  // Digests from `printf %s ... | openssl dgst -sha256 -binary | base64`.
  EXPECT_EQ(sha256_base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(sha256_base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  // The source expression is the Base64 digest wrapped in 'sha256- and a closing quote.
  EXPECT_EQ(script_hash_source("alert(1)"), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
}

TEST(ParsePage, HashesEveryNonEmptyInlineScriptInOrder) {
  const ParsedPage page = parse_page(
      "<!doctype html><html><head><script>alert(1)</script>"
      "<script src=\"wizard.js\">ignored()</script><script></script></head>"
      "<body><script> </script><svg><script>b()</script></svg>"
      "<script>a &amp; b\r\n</script></body></html>");
  // The external script's body never runs, the empty one cannot; whitespace still needs
  // a hash, SVG scripts run too, and script text is raw (no entity decoding) with the
  // line break normalised as the browser does before hashing.
  EXPECT_EQ(page.inline_scripts, (std::vector<std::string>{"alert(1)", " ", "b()", "a &amp; b\n"}));
}

// Each case runs through parse_page twice: once against the expected text, and once more to show
// that the output reparses to itself.
TEST(ParsePage, SerializesLikeTheDom) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  // The whitespace case shows the newline before body staying in place, while the newlines after
  // </body> and </html> end up inside body, where the parser puts them.
  const Case cases[] = {
      {"boolean attribute gets an empty value", "<!DOCTYPE html><p hidden id=x>t</p>",
       "<!DOCTYPE html><html><head></head><body><p hidden=\"\" id=\"x\">t</p></body></html>"},
      {"doctype keeps only its name", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><title>a</title>",
       "<!DOCTYPE html><html><head><title>a</title></head><body></body></html>"},
      {"void elements have no end tag", "<meta charset=utf-8><link rel=stylesheet href=a.css><br><input disabled>",
       "<html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"a.css\"></head>"
       "<body><br><input disabled=\"\"></body></html>"},
      {"text and attributes are escaped",
       "<p title='a\"b&amp;<c>'>1 &lt; 2 &amp;&nbsp;3 &gt; 0 &copy;</p>",
       "<html><head></head><body><p title=\"a&quot;b&amp;&lt;c&gt;\">1 &lt; 2 &amp;&nbsp;3 &gt; 0 \xC2\xA9</p>"
       "</body></html>"},
      {"raw text elements are written as they are", "<style>a > b {}</style><script>if (a < b && c) {}</script>",
       "<html><head><style>a > b {}</style><script>if (a < b && c) {}</script></head><body></body></html>"},
      {"comments and whitespace survive", "<!DOCTYPE html>\n<html lang=en>\n<head></head>\n<body>\n  <!-- x -->\n</body>\n</html>\n",
       "<!DOCTYPE html><html lang=\"en\"><head></head>\n<body>\n  <!-- x -->\n\n\n</body></html>"},
      {"svg names keep their case", "<svg viewBox=\"0 0 1 1\"><foreignObject></foreignObject><path d=\"M0\"/></svg>",
       "<html><head></head><body><svg viewBox=\"0 0 1 1\"><foreignObject></foreignObject><path d=\"M0\"></path>"
       "</svg></body></html>"},
      {"xlink attributes keep their prefix", "<svg><use xlink:href=\"#a\"/></svg>",
       "<html><head></head><body><svg><use xlink:href=\"#a\"></use></svg></body></html>"},
      {"a leading newline in pre survives", "<pre>\n\nx</pre>",
       "<html><head></head><body><pre>\n\nx</pre></body></html>"},
      {"unknown elements keep their name", "<kelvo-step data-a=1></kelvo-step>",
       "<html><head></head><body><kelvo-step data-a=\"1\"></kelvo-step></body></html>"},
  };
  for (const Case& c : cases) {
    const std::string once = parse_page(c.input).serialized;
    EXPECT_EQ(once, c.expected) << c.name;
    EXPECT_EQ(parse_page(once).serialized, once) << c.name << " (serialising twice changes nothing)";
  }
}

TEST(BrotliCompress, RoundTrips) {
  // Empty input, a single byte and a long repetitive input must all decode back byte for byte.
  for (const std::string& input : {std::string(), std::string("x"), std::string(100000, 'k') + "end"}) {
    const Bytes compressed = brotli_compress(input);
    EXPECT_EQ(brotli_decode(compressed, input.size()), input);
  }
  // A run of 100000 identical bytes must shrink to under 100 bytes.
  EXPECT_LT(brotli_compress(std::string(100000, 'k')).size(), 100u);
}

TEST(DecodePng, GivesRgbaOfTheDefaultIcon) {
  // KELVO_SOURCE_DIR is joined to the path literal by adjacent-string concatenation, so the icon
  // is read from the source tree.
  const RgbaImage icon = decode_png_rgba(read_file(KELVO_SOURCE_DIR "/icons/32x32.png"));
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes = 4096, so the buffer has no row padding.
  ASSERT_EQ(icon.pixels.size(), 4096u);
  // Transparent outside the rounded corner, opaque white in the middle of the bar.
  EXPECT_EQ(icon.pixels[3], 0);
  // Offset of the pixel at row 16, column 9: (16 × 32 + 9) × 4 = 2084.
  const std::size_t bar = (16 * 32 + 9) * 4;
  EXPECT_EQ(as_text(Bytes(icon.pixels.begin() + static_cast<long>(bar), icon.pixels.begin() + static_cast<long>(bar) + 4)),
            std::string("\xFF\xFF\xFF\xFF"));
  // Three bytes that are not a PNG must raise PackError.
  EXPECT_THROW(decode_png_rgba(Bytes{'n', 'o', 't'}), PackError);
}

TEST(CppStringLiteral, KeepsEveryByte) {
  // Quote and backslash are each escaped with a backslash.
  EXPECT_EQ(cpp_string_literal("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // An octal escape never swallows the digit after it.
  EXPECT_EQ(cpp_string_literal("\n1\xE2\x80\xA6"), "\"\\0121\\342\\200\\246\"");
}

class PackPages : public ::testing::Test {
 protected:
  // Starts from an empty directory holding a sub folder; removing first clears leftovers from an
  // earlier run that never reached TearDown.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kelvo-packer-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "sub");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& relative, const std::string& content) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before pack_pages reads it.
    std::ofstream(dir_ / relative, std::ios::binary) << content;
  }
  std::filesystem::path dir_;
};

TEST_F(PackPages, CollectsEveryFileWithHashes) {
  write("page.html", "<!DOCTYPE html><p hidden>x</p><script>go()</script>");
  write("app.js", "console.log(1);\n");
  write("sub/lib.mjs", "export {};");
  write("style.css", "p{}");
  const PackedPages pages = pack_pages(dir_);
  // Keys sort as plain strings, so /style.css comes before /sub/lib.mjs because 't' < 'u'.
  ASSERT_EQ(pages.files.size(), 4u);
  EXPECT_EQ(pages.files[0].key, "/app.js");
  EXPECT_EQ(pages.files[1].key, "/page.html");
  EXPECT_EQ(pages.files[2].key, "/style.css");
  EXPECT_EQ(pages.files[3].key, "/sub/lib.mjs");
  // Only .js and .mjs files contribute, in key order: app.js, then sub/lib.mjs.
  EXPECT_EQ(pages.global_hashes,
            (std::vector<std::string>{script_hash_source("console.log(1);\n"), script_hash_source("export {};")}));
  EXPECT_EQ(pages.files[1].page_hashes, std::vector<std::string>{script_hash_source("go()")});
  EXPECT_TRUE(pages.files[0].page_hashes.empty());
  // Scripts and style sheets are stored as they are; pages as re-serialised.
  EXPECT_EQ(brotli_decode(pages.files[0].compressed, pages.files[0].plain_size), "console.log(1);\n");
  // The page comes back with html, head and body added and hidden given an empty value.
  EXPECT_EQ(brotli_decode(pages.files[1].compressed, pages.files[1].plain_size),
            "<!DOCTYPE html><html><head></head><body><p hidden=\"\">x</p><script>go()</script></body></html>");
}

TEST_F(PackPages, LeavesOutTheWebExtensionsScripts) {
  std::filesystem::create_directories(dir_ / "web_extension");
  std::filesystem::create_directories(dir_ / "sub" / "web_extension");
  write("wizard.js", "let a = 1;");
  write("web_extension/injected.js", "(function (post) {})");
  write("sub/web_extension/kept.js", "let b = 2;");  // only the top-level folder is the extension's
  const PackedPages pages = pack_pages(dir_);
  ASSERT_EQ(pages.files.size(), 2u);
  // Key order puts /sub/… before /wizard.js because 's' < 'w', so kept.js leads global_hashes.
  EXPECT_EQ(pages.files[0].key, "/sub/web_extension/kept.js");
  EXPECT_EQ(pages.files[1].key, "/wizard.js");
  EXPECT_EQ(pages.global_hashes,
            (std::vector<std::string>{script_hash_source("let b = 2;"), script_hash_source("let a = 1;")}));
}

TEST_F(PackPages, OneChangedByteChangesTheScriptHash) {
  write("wizard.js", "let a = 1;");
  // at(0) throws if no hash was produced, which fails the test instead of reading past the end.
  const std::string before = pack_pages(dir_).global_hashes.at(0);
  write("wizard.js", "let a = 2;");
  EXPECT_NE(pack_pages(dir_).global_hashes.at(0), before);
}

TEST(LinuxFontStacks, DropsTheFamiliesLinuxLacksAndKeepsTheRest) {
  const struct {
    const char* css;
    const char* linux_gtk;
  } cases[] = {
      {"body { font: 15px/1.5 -apple-system, BlinkMacSystemFont, \"Segoe UI\", system-ui, sans-serif; }",
       "body { font: 15px/1.5 system-ui, sans-serif; }"},
      {"code{font-family:ui-monospace,SFMono-Regular,Menlo,monospace}", "code{font-family:monospace}"},
      {"pre { font: 13px ui-monospace, SFMono-Regular, Menlo, monospace;\n}", "pre { font: 13px monospace;\n}"},
      {"p { font-family: 'Segoe UI', Cantarell, sans-serif; }", "p { font-family: Cantarell, sans-serif; }"},
      // The last of a list stays, so no list is left empty.
      {"p { font-family: Menlo; }", "p { font-family: Menlo; }"},
      // Only font lists: a name elsewhere, or one that merely starts alike, is left.
      {"p::before { content: \"Menlo, \"; } q { font-family: Menlo-Bold, serif; }",
       "p::before { content: \"Menlo, \"; } q { font-family: Menlo-Bold, serif; }"},
      {"p { font-weight: 600; font-size: 13px; }", "p { font-weight: 600; font-size: 13px; }"},
  };
  // The input is streamed into the failure message so a mismatch names its case.
  for (const auto& c : cases) EXPECT_EQ(linux_font_stacks(c.css), c.linux_gtk) << c.css;
}

TEST_F(PackPages, StyleSheetsForLinuxLoseOnlyTheAbsentFamilies) {
  const std::string css = "body { font: 15px -apple-system, \"Segoe UI\", system-ui, sans-serif; color: #fff; }";
  write("style.css", css);
  // The default target leaves style sheets byte for byte as written.
  const PackedPages other = pack_pages(dir_);
  EXPECT_EQ(brotli_decode(other.files.at(0).compressed, other.files.at(0).plain_size), css);
  // Only the two families Linux lacks are removed; color stays, and the list keeps system-ui and
  // sans-serif.
  const PackedPages linux_gtk = pack_pages(dir_, Target::linux_gtk);
  EXPECT_EQ(brotli_decode(linux_gtk.files.at(0).compressed, linux_gtk.files.at(0).plain_size),
            "body { font: 15px system-ui, sans-serif; color: #fff; }");
}

}  // namespace
}  // namespace kelvo::packer
