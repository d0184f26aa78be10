#pragma once
// Which downloads the main window may offer for saving, and the file name it
// proposes. A vault's downloads are decrypted secrets: only the server's own pages
// (and packaged pages) may start one, and never without the save dialog.

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::bridge {

struct DownloadSource {
  std::string_view url;                  // where the bytes come from, after redirects
  std::string_view page_url;             // the page the window shows
  std::string_view content_disposition;  // the response's header; empty when it has none
};

// True for an export (a blob: or data: URL) made by a page of the server's origin,
// and for a response of the server's origin or a packaged page that is marked as an
// attachment. Everything else is refused, and so is everything while no server
// origin is stored, apart from packaged pages' attachments.
bool allow_download(const DownloadSource& source, const std::optional<std::string>& server_origin);

// True when the disposition type of a Content-Disposition value is "attachment".
bool is_attachment(std::string_view content_disposition);

// The page's suggested name made fit to propose in a save dialog: no folder part, no
// control or direction-override characters, no ill-formed UTF-8, at most 255 bytes
// (keeping a short extension), never empty, "." or "..".
std::string safe_file_name(std::string_view suggested);

// Proposed when nothing usable is left of the suggested name.
inline constexpr std::string_view kFallbackFileName = "download";

}  // namespace kelvo::bridge
