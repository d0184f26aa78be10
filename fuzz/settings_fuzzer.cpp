// The settings reader and the legal version reader on any file content.
// Properties: a record read from a file reads back the same from its own written
// form; the grammar scanner accepts whatever the JSON library accepts.

#include "fuzz/require.h"
#include "json/json.h"
#include "json/scanner.h"
#include "setup/server_address.h"
#include "setup/settings.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kelvo::fuzz::require;
  namespace setup = kelvo::setup;
  namespace json = kelvo::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const setup::Settings record = setup::parse_settings(text);
  if (record != setup::Settings{}) {
    require(json::is_well_formed(text), "a record comes only from well-formed JSON");
    require(setup::parse_settings(setup::serialize_settings(record)) == record,
            "the written form reads back as the same record", setup::serialize_settings(record));
  }
  const std::string version = setup::legal_version_of(text);
  if (!version.empty()) require(json::is_well_formed(text), "a version comes only from well-formed JSON");

  // The library stops at a NUL byte and skips a byte-order mark; elsewhere every
  // text it accepts must pass the scanner, at one level as at all.
  const bool scanned = json::is_well_formed(text);
  require(scanned == json::scan_top_level(text).has_value(), "the two scans agree");
  if (text.find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF") && json::Json::accept(text)) {
    require(scanned, "the scanner accepts what the library accepts");
  }
  return 0;
}
