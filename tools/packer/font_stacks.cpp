#include "packer.h"

#include <array>
#include <cctype>

namespace kelvo::packer {
namespace {

// As the packaged style sheets spell them.
constexpr std::array<std::string_view, 7> kElsewhereOnly{
    "-apple-system", "BlinkMacSystemFont", "\"Segoe UI\"", "'Segoe UI'", "ui-monospace", "SFMono-Regular", "Menlo"};

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The value of a font or font-family declaration, its families dropped where a
// family follows them (a list never ends up empty).
std::string drop_families(std::string_view value) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    // A family starts the value or follows a comma or a space (after the size).
    const bool at_item = i == 0 || value[i - 1] == ',' || is_space(value[i - 1]);
    bool dropped = false;
    if (at_item) {
      for (const std::string_view family : kElsewhereOnly) {
        if (value.substr(i, family.size()) != family) continue;
        std::size_t next = i + family.size();
        while (next < value.size() && is_space(value[next])) ++next;
        if (next >= value.size() || value[next] != ',') continue;
        ++next;
        while (next < value.size() && is_space(value[next])) ++next;
        i = next;
        dropped = true;
        break;
      }
    }
    if (!dropped) out += value[i++];
  }
  return out;
}

}  // namespace

std::string linux_font_stacks(std::string_view css) {
  std::string out;
  std::size_t i = 0;
  while (i < css.size()) {
    const bool at_property = i == 0 || css[i - 1] == '{' || css[i - 1] == ';' || is_space(css[i - 1]);
    std::size_t name_end = std::string_view::npos;
    if (at_property) {
      for (const std::string_view property : {std::string_view("font-family"), std::string_view("font")}) {
        if (css.substr(i, property.size()) != property) continue;
        std::size_t colon = i + property.size();
        while (colon < css.size() && is_space(css[colon])) ++colon;
        if (colon < css.size() && css[colon] == ':') {
          name_end = colon + 1;
          break;
        }
      }
    }
    if (name_end == std::string_view::npos) {
      out += css[i++];
      continue;
    }
    std::size_t value_end = css.find_first_of(";}", name_end);
    if (value_end == std::string_view::npos) value_end = css.size();
    out.append(css.substr(i, name_end - i));
    out += drop_families(css.substr(name_end, value_end - name_end));
    i = value_end;
  }
  return out;
}

}  // namespace kelvo::packer
