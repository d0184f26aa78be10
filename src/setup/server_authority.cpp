/*
 * Stores the user's own certificate authority for the chosen server as a small JSON file beside
 * the settings. Saving serialises the four fields and replaces the file through
 * replace_private_file, loading reads at most kMaxFileBytes and then parses, and forgetting
 * removes the file. The file helpers report failure as a nonzero code, which os_error_text turns
 * into the error text.
 */
#include "setup/server_authority.h"

#include "base/files.h"
#include "json/json.h"

#include <string>

namespace kelvo::setup {
namespace {

// An authority's certificate is a few kilobytes; anything far larger is no record.
constexpr std::size_t kMaxFileBytes = 256 * 1024;

}  // namespace

std::filesystem::path server_authority_path(const std::filesystem::path& settings_file) {
  return settings_file.parent_path() / "server-authority.json";
}

std::optional<ServerAuthority> parse_server_authority(std::string_view text) {
  const std::optional<json::Document> document = json::parse_document(text, {4, kMaxFileBytes});
  if (!document || !document->value.is_object()) return std::nullopt;
  const json::Json& object = document->value;
  ServerAuthority authority;
  // Each key must be present with a string value; one that is missing or of another type rejects
  // the whole record.
  for (auto [name, field] : {std::pair{"origin", &authority.origin}, std::pair{"subject", &authority.subject},
                             std::pair{"sha256", &authority.sha256}, std::pair{"pem", &authority.pem}}) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    *field = found->get<std::string>();
  }
  // Only subject may be empty; an empty origin, fingerprint or certificate gives no record.
  if (authority.origin.empty() || authority.sha256.empty() || authority.pem.empty()) return std::nullopt;
  return authority;
}

std::string serialize_server_authority(const ServerAuthority& authority) {
  json::Json object = json::Json::object();
  object["origin"] = authority.origin;
  object["subject"] = authority.subject;
  object["sha256"] = authority.sha256;
  object["pem"] = authority.pem;
  // The trailing newline ends the file's single line.
  return json::write_compact(object) + "\n";
}

std::optional<ServerAuthority> load_server_authority(const std::filesystem::path& file) {
  const std::optional<std::string> text = read_small_file(file, kMaxFileBytes);
  // Without text there is no record, and parsing is not tried.
  if (!text) return std::nullopt;
  return parse_server_authority(*text);
}

Status save_server_authority(const std::filesystem::path& file, const ServerAuthority& authority) {
  if (const int error = replace_private_file(file, serialize_server_authority(authority)); error != 0) {
    return Error{os_error_text(error)};
  }
  return Ok{};
}

Status forget_server_authority(const std::filesystem::path& file) {
  if (const int error = remove_file(file); error != 0) return Error{os_error_text(error)};
  return Ok{};
}

}  // namespace kelvo::setup
