// The URL parser on any bytes, with and without a base. Property: a parsed URL's
// href parses again to the same href.

#include "fuzz/require.h"
#include "setup/server_address.h"
#include "url/url.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kelvo::fuzz::require;
  namespace url = kelvo::url;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // "<base>\n<input>" parses relative to a base; the parser drops newlines from an
  // input anyway, so no case is lost by the split.
  std::optional<url::Url> base;
  std::string_view input = text;
  if (const std::size_t newline = text.find('\n'); newline != std::string_view::npos) {
    base = url::parse(text.substr(0, newline));
    input = text.substr(newline + 1);
  }
  (void)kelvo::setup::parse_server_url(input);

  const std::optional<url::Url> parsed = url::parse(input, base ? &*base : nullptr);
  if (!parsed) return 0;
  const std::string href = parsed->href();
  (void)parsed->origin();
  (void)parsed->host();
  (void)parsed->pathname();
  (void)parsed->search();
  (void)parsed->hash();

  const std::optional<url::Url> again = url::parse(href);
  require(again.has_value(), "href parses again", href);
  require(again->href() == href, "re-parsing href gives the same href", href + "\n" + again->href());
  return 0;
}
