// A page's argument text as the bridge reads it: the bounded strict parse, the
// copy the dispatcher makes, and the `status` reader of `set_presence`.
// Properties: an accepted text's compact form reads back as the same value; the
// top-level keys the library saw are the keys the grammar scanner decodes.

#include "fuzz/require.h"
#include "json/json.h"
#include "json/scanner.h"
#include "presence/presence_status.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kelvo::fuzz::require;
  namespace json = kelvo::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::optional<json::Document> doc = json::parse_document(text);
  if (!doc) return 0;
  const json::Json copy = doc->value;  // the copy a queued call holds
  if (copy.is_object()) {
    const auto status = copy.find("status");
    if (status != copy.end() && !status->is_null()) (void)kelvo::presence::read_status(*status);
  }

  const std::string compact = json::write_compact(doc->value);
  const std::optional<json::Document> again = json::parse_document(compact, {.max_bytes = compact.size()});
  require(again.has_value() && again->value == doc->value, "the compact form reads back as the same value", compact);

  const std::optional<json::TopLevel> top = json::scan_top_level(text);
  require(top.has_value(), "the scanner reads what the parser accepted");
  if (top->kind == json::TopLevel::Kind::object) {
    std::vector<std::string> keys;
    for (const auto& member : top->members) {
      require(member.key.has_value(), "an accepted key decodes");
      keys.push_back(*member.key);
    }
    require(keys == doc->top_level_keys, "the scanner and the parser see the same keys");
  }
  return 0;
}
