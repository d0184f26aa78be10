#pragma once
// The certificate authority of the user's own that Kelvo alone trusts for the
// stored server: kept in a file of Kelvo's own beside settings.json, readable by
// the user only, and forgotten with the server.

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::setup {

struct ServerAuthority {
  std::string origin;   // the server it is trusted for
  std::string subject;  // the authority's distinguished name, as shown to the user
  std::string sha256;   // of its DER bytes, upper-case hex pairs joined by ":"
  std::string pem;      // its certificate
  bool operator==(const ServerAuthority&) const = default;
};

// "server-authority.json" beside settings.json.
std::filesystem::path server_authority_path(const std::filesystem::path& settings_file);

// Nothing when the file is missing or not a whole record.
std::optional<ServerAuthority> parse_server_authority(std::string_view text);
std::string serialize_server_authority(const ServerAuthority& authority);

std::optional<ServerAuthority> load_server_authority(const std::filesystem::path& file);
// Written with mode 0600.
Status save_server_authority(const std::filesystem::path& file, const ServerAuthority& authority);
// A missing file is success.
Status forget_server_authority(const std::filesystem::path& file);

}  // namespace kelvo::setup
