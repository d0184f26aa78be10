/*
 * Checks the server address the user enters or the environment supplies, and reads the version of
 * the compiled-in legal document. Addresses pass through trim_white_space, url::parse and a scheme
 * rule in parse_server_url, which effective_server_address also applies to KELVO_URL or the stored
 * setting. setup_complete compares the stored acceptance with legal_version_of, run on the
 * embedded bytes.
 */
#include "setup/server_address.h"

#include "base/utf8.h"
#include "json/scanner.h"
#include "kelvo/build_config.h"

#include <unicode/uchar.h>

#include <cstdint>

namespace kelvo::embedded {
extern const unsigned char legal_json[];
extern const std::size_t legal_json_size;
}  // namespace kelvo::embedded

namespace kelvo::setup {

namespace {

// Strips characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view text) {
  // A code point that fails to decode counts as not space, so trimming stops at the first
  // malformed byte sequence on either side.
  auto is_space = [](char32_t c) { return c != kInvalidCodePoint && u_isUWhiteSpace(static_cast<UChar32>(c)); };
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t previous = end;
    // Steps back one code point without crossing begin, so text made only of spaces ends with end
    // equal to begin and an empty view.
    if (!is_space(previous_code_point(text, begin, previous))) break;
    end = previous;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

Result<url::Url> parse_server_url(std::string_view text) {
  auto parsed = url::parse(trim_white_space(text));
  if (!parsed) return Error{std::string("Enter a full address, like ") + build::kExampleServerUrl};
  const auto& host = parsed->host_serialized();
  const bool local = host && (*host == "localhost" || *host == "127.0.0.1");
  if (parsed->scheme() == "https" || (parsed->scheme() == "http" && local)) return std::move(*parsed);
  return Error{"The address must start with https://"};
}

std::string server_origin(const url::Url& address) { return address.origin(); }

std::optional<url::Url> effective_server_address(const Settings& settings, const EnvLookup& env) {
  std::optional<std::string> chosen;
  // A KELVO_URL that is not valid UTF-8 takes the else branch, so the stored serverUrl is used
  // instead.
  if (auto from_env = env("KELVO_URL"); from_env && is_valid_utf8(*from_env)) {
    chosen = std::move(from_env);
  } else {
    chosen = settings.server_url;
  }
  if (!chosen) return std::nullopt;
  auto address = parse_server_url(*chosen);
  if (!address) return std::nullopt;
  return std::move(address).value();
}

std::string legal_version_of(std::string_view document) {
  // Only `version` is converted; every other member is skipped by grammar alone.
  if (!is_valid_utf8(document)) return {};
  const std::optional<json::TopLevel> top = json::scan_top_level(document);
  if (!top || top->kind != json::TopLevel::Kind::object) return {};
  std::optional<std::string_view> version;
  for (const json::TopLevel::Member& member : top->members) {
    if (member.key != "version") continue;
    // A second version member makes the document ambiguous, so it yields "" rather than picking
    // either one.
    if (version) return {};
    version = member.value;
  }
  if (!version) return {};
  // A version that is not a JSON string, such as 3, fails decode_string and gives "".
  return json::decode_string(*version).value_or(std::string());
}

std::string legal_version() {
  return legal_version_of(std::string_view(reinterpret_cast<const char*>(embedded::legal_json),
                                           embedded::legal_json_size));
}

bool setup_complete(const Settings& settings) {
  return settings.accepted_version && *settings.accepted_version == legal_version();
}

}  // namespace kelvo::setup
