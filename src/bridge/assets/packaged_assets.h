#pragma once
// The packaged pages, stored Brotli-compressed, and what the packaged-asset scheme
// answers for a path.

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::bridge {

struct PackagedAsset {
  std::string_view key;  // "/" + path under assets/, e.g. "/index.html"
  std::size_t plain_size;
  std::span<const std::uint8_t> compressed;
  // "'sha256-…'" of the page's non-empty inline scripts (HTML pages only).
  std::span<const std::string_view> page_script_hashes;
};

// Every packaged file, sorted by key.
std::span<const PackagedAsset> packaged_assets();

// nullptr when no file has this key. Keys are compared byte for byte.
const PackagedAsset* find_packaged_asset(std::string_view key);

// The file's bytes as they were packed.
Result<std::vector<std::uint8_t>> decompress_asset(const PackagedAsset& asset);

// The content type implied by the path's extension; "application/octet-stream" when
// the extension is unknown.
std::string_view content_type_for(std::string_view path);

// The page's effective content-security-policy header: the configured directives, with
// script-src extended by every global script hash and then the page's own hashes, and
// frame-ancestors 'none' so that no other page can frame a packaged one.
std::string content_security_policy_for(const PackagedAsset& asset);

// The X-Frame-Options header of every packaged file: never shown inside a frame,
// also for engines that do not read frame-ancestors.
inline constexpr char kPackagedFrameOptions[] = "DENY";

struct ServedAsset {
  std::vector<std::uint8_t> body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // set for paths ending in ".html"
  std::string frame_options = kPackagedFrameOptions;
};

// The packaged-asset scheme's answer for a request path (already percent-decoded, no
// query or fragment); nullopt when nothing is packaged under it.
std::optional<ServedAsset> serve_packaged_asset(std::string_view path);

}  // namespace kelvo::bridge
