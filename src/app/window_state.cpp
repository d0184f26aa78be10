/*
 * Reads and writes the main window's geometry as a small JSON object in window.json beside the
 * settings file. Loading reads at most kMaxFileBytes + 1 bytes and hands them to
 * parse_window_state, which falls back to the defaults on any failure; saving writes the compact
 * form that parsing accepts.
 */
#include "app/window_state.h"

#include "base/files.h"
#include "json/json.h"

#include <algorithm>
#include <fstream>
#include <cstdint>
#include <string>

namespace kelvo::app {
namespace {

constexpr std::size_t kMaxFileBytes = 4096;

// Missing, non-integer and out-of-range sides give nothing; small ones are raised to the minimum,
// so a width of 500 gives 900, while 0 or 20000 give nothing.
std::optional<int> side(const json::Json& object, const char* name, int minimum) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<std::int64_t>();
  if (value <= 0 || value > kMaxWindowSide) return std::nullopt;
  return std::max(static_cast<int>(value), minimum);
}

}  // namespace

std::filesystem::path window_state_path(const std::filesystem::path& settings_file) {
  return settings_file.parent_path() / "window.json";
}

shell::WindowGeometry parse_window_state(std::string_view text) {
  const shell::WindowGeometry defaults{kDefaultWindowWidth, kDefaultWindowHeight, false};
  const std::optional<json::Document> document = json::parse_document(text, {4, kMaxFileBytes});
  if (!document || !document->value.is_object()) return defaults;
  const json::Json& object = document->value;
  const std::optional<int> width = side(object, "width", kMinWindowWidth);
  const std::optional<int> height = side(object, "height", kMinWindowHeight);
  const auto maximized = object.find("maximized");
  // All three members must be valid; one bad member gives the defaults, never a mix of stored and
  // default values.
  if (!width || !height || maximized == object.end() || !maximized->is_boolean()) return defaults;
  return {*width, *height, maximized->get<bool>()};
}

shell::WindowGeometry load_window_state(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text;
  // A missing or unreadable file leaves the text empty, which parses to the defaults.
  if (in) {
    // One byte more than the limit is read, so a longer file reaches the parser longer than
    // kMaxFileBytes rather than cut to exactly that size.
    text.resize(kMaxFileBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount is what was actually read, so a short file keeps its own length.
    text.resize(static_cast<std::size_t>(in.gcount()));
  }
  return parse_window_state(text);
}

std::string window_state_json(const shell::WindowGeometry& geometry) {
  json::Json object = json::Json::object();
  object["width"] = geometry.width;
  object["height"] = geometry.height;
  object["maximized"] = geometry.maximized;
  return json::write_compact(object) + "\n";
}

int save_window_state(const std::filesystem::path& file, const shell::WindowGeometry& geometry) {
  // A nonzero errno from creating the folders stops before any write.
  if (int failed = create_folders(file.parent_path()); failed != 0) return failed;
  return replace_file(file, window_state_json(geometry));
}

}  // namespace kelvo::app
