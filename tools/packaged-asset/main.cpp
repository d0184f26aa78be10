// Prints what the packaged-asset scheme serves, through the same function the shell
// calls: one JSON line per packaged file with its content type, its
// content-security-policy header (null when none), its X-Frame-Options header and
// its body in Base64. The
// browser tests serve exactly this, so they test the product's output.
//
//   kelvo-packaged-asset [PATH...]    (every packaged file when no path is given)

#include "bridge/assets/packaged_assets.h"
#include "json/json.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t chunk = (std::uint32_t{bytes[i]} << 16) |
                                (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0U) |
                                (i + 2 < bytes.size() ? std::uint32_t{bytes[i + 2]} : 0U);
    out += kAlphabet[(chunk >> 18) & 63U];
    out += kAlphabet[(chunk >> 12) & 63U];
    out += i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63U] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[chunk & 63U] : '=';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (paths.empty()) {
    for (const auto& asset : kelvo::bridge::packaged_assets()) paths.emplace_back(asset.key);
  }
  int status = 0;
  for (const std::string& path : paths) {
    const auto served = kelvo::bridge::serve_packaged_asset(path);
    if (!served) {
      std::fprintf(stderr, "nothing is packaged under %s\n", path.c_str());
      status = 1;
      continue;
    }
    kelvo::json::Json line = {
        {"path", path},
        {"contentType", served->content_type},
        {"contentSecurityPolicy", served->content_security_policy ? kelvo::json::Json(*served->content_security_policy)
                                                                   : kelvo::json::Json(nullptr)},
        {"frameOptions", served->frame_options},
        {"body", base64(served->body)},
    };
    std::printf("%s\n", line.dump().c_str());
  }
  return status;
}
