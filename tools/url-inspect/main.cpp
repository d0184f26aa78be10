// url-inspect: reads JSON lines {"input": "...", "base": "..." | null} and writes, per
// line, the parsed URL's API fields as compact JSON, or {"failure":true}.

#include <iostream>
#include <optional>
#include <string>

#include "json/json.h"
#include "url/url.h"

namespace {

using kelvo::json::Json;

Json inspect(const std::string& line) {
  const Json failure = {{"failure", true}};
  auto doc = kelvo::json::parse_document(line);
  if (!doc || !doc->value.is_object()) return failure;
  const Json& request = doc->value;
  auto input = request.find("input");
  if (input == request.end() || !input->is_string()) return failure;

  std::optional<kelvo::url::Url> base;
  auto base_field = request.find("base");
  if (base_field != request.end() && !base_field->is_null()) {
    if (!base_field->is_string()) return failure;
    base = kelvo::url::parse(base_field->get_ref<const std::string&>());
    if (!base) return failure;
  }
  auto url = kelvo::url::parse(input->get_ref<const std::string&>(), base ? &*base : nullptr);
  if (!url) return failure;
  return {
      {"href", url->href()},         {"origin", url->origin()},     {"protocol", url->protocol()},
      {"username", url->username()}, {"password", url->password()}, {"host", url->host()},
      {"hostname", url->hostname()}, {"port", url->port()},         {"pathname", url->pathname()},
      {"search", url->search()},     {"hash", url->hash()},
  };
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // One answer per line, flushed at once, so a caller can talk to us line by line.
    std::cout << kelvo::json::write_compact(inspect(line)) << std::endl;
  }
  return 0;
}
