/*
 * Answers the packaged-asset scheme from the compiled-in table: a binary search finds the path,
 * Brotli inflates the body into a buffer of the recorded size, the extension picks a content type,
 * and .html pages get a content-security-policy built from the packaged configuration and the
 * page's script hashes. A missing file and a damaged one both give nullopt.
 */
#include "bridge/assets/packaged_assets.h"

#include "bridge/assets/packaged_config.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace kelvo::bridge {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

const PackagedAsset* find_packaged_asset(std::string_view key) {
  const auto assets = packaged_assets();
  // lower_bound needs the table sorted by key in the same byte order that string_view compares
  // with; the equality test that follows rejects the next larger key.
  const auto it = std::lower_bound(assets.begin(), assets.end(), key,
                                   [](const PackagedAsset& a, std::string_view k) { return a.key < k; });
  return it != assets.end() && it->key == key ? &*it : nullptr;
}

Result<std::vector<std::uint8_t>> decompress_asset(const PackagedAsset& asset) {
  // The buffer is exactly the recorded size: output that would not fit fails, and output that
  // falls short fails the size check.
  std::vector<std::uint8_t> plain(asset.plain_size);
  std::size_t size = plain.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size, plain.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size) {
    return Error{"packaged asset " + std::string(asset.key) + " is damaged"};
  }
  return plain;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".txt", "text/plain"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  const std::size_t slash = path.rfind('/');
  // The extension comes from the last path segment only, so "/v1.2/readme" has none; the dot is
  // kept and case is folded, so "/logo.PNG" gives ".png", image/png.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string extension = lowercase_ascii(name.substr(dot));
    for (const auto& [ext, type] : kTypes) {
      if (extension == ext) return type;
    }
  }
  return "application/octet-stream";
}

std::string content_security_policy_for(const PackagedAsset& asset) {
  const PackagedConfig& config = packaged_config();
  std::string header;
  for (const PolicyDirective& directive : config.content_policy) {
    if (!header.empty()) header += "; ";
    header += directive.name;
    if (!directive.sources.empty()) {
      header += ' ';
      header += directive.sources;
    }
    // Hashes join script-src only, globals before the page's own: {"script-src", "'self'"} with
    // global G and page hash P gives "script-src 'self' G P". Without a configured script-src no
    // hash is written.
    if (directive.name == "script-src") {
      for (std::string_view hash : config.global_script_hashes) (header += ' ') += hash;
      for (std::string_view hash : asset.page_script_hashes) (header += ' ') += hash;
    }
  }
  // Packaged pages hold the setup rights; a page that framed one could overlay it.
  header += "; frame-ancestors 'none'";
  return header;
}

std::optional<ServedAsset> serve_packaged_asset(std::string_view path) {
  const PackagedAsset* asset = find_packaged_asset(path);
  if (asset == nullptr) return std::nullopt;
  auto body = decompress_asset(*asset);
  if (!body) return std::nullopt;
  ServedAsset served{std::move(body).value(), std::string(content_type_for(path)), std::nullopt,
                     kPackagedFrameOptions};
  // Only a path ending exactly in ".html" gets the policy; the content type and frame options are
  // set for every file.
  if (ends_with(path, ".html")) served.content_security_policy = content_security_policy_for(*asset);
  return served;
}

}  // namespace kelvo::bridge
