#include "json/json.h"

#include "json/scanner.h"

#include <algorithm>
#include <cstdio>

namespace kelvo::json {

std::size_t Document::occurrences(std::string_view key) const {
  return static_cast<std::size_t>(std::count(top_level_keys.begin(), top_level_keys.end(), key));
}

std::optional<Document> parse_document(std::string_view text, const Limits& limits) {
  // nlohmann stops at a NUL byte and skips a byte-order mark; the grammar scan
  // refuses both, and bounds the depth before any tree is built.
  if (text.size() > limits.max_bytes || !is_well_formed(text, limits.max_depth)) return std::nullopt;
  Document doc;
  // The callback sees every key; depth 1 means a member of the top-level object.
  auto record_keys = [&doc](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      doc.top_level_keys.push_back(parsed.get<std::string>());
    }
    return true;
  };
  // nlohmann's parser validates UTF-8 inside strings and rejects trailing content.
  doc.value = Json::parse(text.begin(), text.end(), record_keys, /*allow_exceptions=*/false);
  if (doc.value.is_discarded()) return std::nullopt;
  return doc;
}

namespace {

// Debug-style quoting, as the reader prints a string inside an error message.
std::string debug_quote(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double d) {
  Json j = d;
  std::string s = j.dump();
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quote(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unknown";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  std::string out = "invalid type: ";
  out += describe(value);
  out += ", expected ";
  out += expected;
  return out;
}

std::string write_compact(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string quote(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kelvo::json
