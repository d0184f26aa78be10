#pragma once
// The packaged configuration: fixed at build time from config/ and compiled in. Only
// what the program reads is compiled in; package and bundle settings serve the
// packaging and stay in config/kelvo.json.

#include <cstdint>
#include <span>
#include <string_view>

namespace kelvo::bridge {

struct AppIdentity {
  std::string_view product_name;  // "Kelvo"
  std::string_view version;       // semantic version, "0.5.0"
  std::string_view identifier;    // reverse DNS; names the configuration folder
};

// One configured content-policy directive, e.g. {"img-src", "'self' data:"}.
struct PolicyDirective {
  std::string_view name;
  std::string_view sources;  // space-separated source expressions
};

// 8-bit RGBA, row by row: width * height * 4 bytes.
struct RgbaIcon {
  std::uint32_t width;
  std::uint32_t height;
  std::span<const std::uint8_t> rgba;
};

// A permission allows or denies exactly one command.
struct Permission {
  std::string_view identifier;  // "allow-get-setup"
  std::string_view command;     // "get_setup"
  bool allow;
};

// A permission set as configured (the built-in packaged-pages set).
struct PermissionSetConfig {
  std::string_view identifier;
  std::string_view description;
  std::span<const std::string_view> windows;
  std::span<const std::string_view> webviews;
  bool packaged_pages;
  std::span<const std::string_view> remote_patterns;
  std::span<const std::string_view> permissions;
};

struct PackagedConfig {
  AppIdentity identity;
  std::span<const PolicyDirective> content_policy;  // in header order
  // "'sha256-…'" for every packaged .js/.mjs file; admitted on every packaged page.
  std::span<const std::string_view> global_script_hashes;
  std::string_view bridge_global_object;  // the page reaches the bridge as window.<this>
  RgbaIcon default_window_icon;  // 32 x 32
  std::span<const Permission> permissions;  // the program's own catalogue
  PermissionSetConfig built_in_set;
};

// The whole record. Every value is fixed at build time, so this cannot fail.
const PackagedConfig& packaged_config();

}  // namespace kelvo::bridge
