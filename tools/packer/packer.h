#pragma once
// The build-time packer: turns the packaged pages, the packaged configuration and the
// default window icon into C++ sources compiled into the program.

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::packer {

using Bytes = std::vector<std::uint8_t>;

// Any input the packer cannot use; the build stops with its message.
struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// SHA-256 of `data` in standard Base64 with padding.
std::string sha256_base64(std::string_view data);

// The content-policy source expression admitting a script with exactly these bytes:
// "'sha256-" + Base64 + "'".
std::string script_hash_source(std::string_view script);

// An HTML page after parsing: the text that is stored and the text of every
// non-empty inline script element, in document order.
struct ParsedPage {
  std::string serialized;
  std::vector<std::string> inline_scripts;
};
ParsedPage parse_page(std::string_view html);

// Brotli at its best quality.
Bytes brotli_compress(std::string_view data);

// A PNG decoded to 8-bit RGBA, row by row, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;
};
RgbaImage decode_png_rgba(const Bytes& png);

// One file of the packaged pages as it is built in.
struct PackedFile {
  std::string key;  // "/" + path relative to the pages directory
  std::size_t plain_size = 0;
  Bytes compressed;
  std::vector<std::string> page_hashes;  // .html only
  std::string script_hash;               // .js and .mjs only, over the exact bytes
};

// The packaged style sheets as built for Linux: every font list loses the families
// that only macOS and Windows have. WebKitGTK asks fontconfig for each family of a
// list in turn, for every weight and size a page uses, and each of these finds
// nothing there; the first family that does exist on Linux stays the one shown.
std::string linux_font_stacks(std::string_view css);

// Which system the packaged pages are built for: the style sheets differ.
enum class Target { linux_gtk, other };

struct PackedPages {
  std::vector<PackedFile> files;        // sorted by key
  std::vector<std::string> global_hashes;  // one per .js/.mjs file, in key order
};

// The folder of the pages directory whose scripts the web extension injects into the
// vault's own page: built into the extension, never served to packaged pages nor
// admitted by their content policy.
inline constexpr std::string_view kWebExtensionDir = "web_extension";

// Collects every regular file under `dir` but those under kWebExtensionDir.
PackedPages pack_pages(const std::filesystem::path& dir, Target target = Target::other);

// Reads and checks the packaged configuration, then writes the C++ source that defines
// `packaged_assets()` and `packaged_config()`. `root` is where the configuration's
// relative paths (icons) start.
std::string generate_source(const std::string& config_text, const std::filesystem::path& root,
                            const PackedPages& pages);

// A C++ string literal holding exactly `text`.
std::string cpp_string_literal(std::string_view text);

Bytes read_file(const std::filesystem::path& path);

}  // namespace kelvo::packer
