/*
 * Decides whether a download seen by the main window may be offered for saving, and cleans the
 * file name it proposes. allow_download parses both the target and the showing page, classes the
 * page as the server's or packaged, then splits on the target's scheme: blob and data exports need
 * a server page, and anything else needs an attachment disposition and a server or packaged
 * target. safe_file_name strips the folder part and hidden characters, trims spaces, then has
 * shorten cut the name to the byte limit on a code point boundary.
 */
#include "bridge/download_policy.h"

#include "base/utf8.h"
#include "shell/packaged_scheme.h"
#include "url/url.h"

#include <algorithm>
#include <cctype>

namespace kelvo::bridge {
namespace {

constexpr std::size_t kMaxFileNameBytes = 255;
// An extension longer than this, dot included, counts as part of the stem and can be cut away.
constexpr std::size_t kMaxKeptExtensionBytes = 16;

bool is_packaged(const url::Url& target) {
  return target.scheme() == shell::kPackagedAssetScheme ||
         (target.host_serialized() && *target.host_serialized() == shell::kPackagedPageHost);
}

// Same test as the navigation policy: the origin and the URL's own scheme.
bool is_server_page(const url::Url& target, const std::optional<std::string>& server_origin) {
  // Comparing origins alone would accept a blob: URL, whose origin is its creator's; requiring the
  // origin to start with the target's own scheme rules that out.
  return server_origin && *server_origin == target.origin() && server_origin->starts_with(target.scheme() + "://");
}

bool is_hidden_character(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) ||   // C0, DEL, C1
         (c >= 0x202a && c <= 0x202e) ||           // embeddings and overrides
         (c >= 0x2066 && c <= 0x2069) ||           // isolates
         c == 0x200e || c == 0x200f || c == 0x061c;  // direction marks
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Cuts `name` to `limit` bytes on a code point boundary, keeping a short extension.
std::string shorten(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::string extension;
  const std::size_t dot = name.rfind('.');
  // dot > 0 keeps a leading-dot name such as ".profile" from counting as all extension.
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes) extension = name.substr(dot);
  const std::string stem = name.substr(0, name.size() - extension.size());
  std::size_t end = 0;
  for (std::size_t index = 0; index < stem.size();) {
    (void)next_code_point(stem, index);
    // Example: limit 10 and extension ".txt" (4 bytes): stem code points are kept while their end
    // plus 4 stays within 10, so at most 6 stem bytes survive.
    if (index + extension.size() > limit) break;
    end = index;
  }
  return stem.substr(0, end) + extension;
}

}  // namespace

bool is_attachment(std::string_view content_disposition) {
  std::string_view type = content_disposition.substr(0, content_disposition.find(';'));
  while (!type.empty() && is_space(type.front())) type.remove_prefix(1);
  while (!type.empty() && is_space(type.back())) type.remove_suffix(1);
  constexpr std::string_view kAttachment = "attachment";
  return type.size() == kAttachment.size() &&
         std::equal(type.begin(), type.end(), kAttachment.begin(), [](char a, char b) {
           // Only the page's text is lowered; the constant is already lowercase, so "Attachment"
           // also matches.
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

bool allow_download(const DownloadSource& source, const std::optional<std::string>& server_origin) {
  const std::optional<url::Url> target = url::parse(source.url);
  const std::optional<url::Url> page = url::parse(source.page_url);
  if (!target || !page) return false;
  const bool server_page = is_server_page(*page, server_origin);

  // Exports: made by the server's page in the window, never by a packaged one.
  if (target->scheme() == "blob") return server_page && server_origin && target->origin() == *server_origin;
  if (target->scheme() == "data") return server_page;

  // Anything else only when the server (or a packaged page) asks for it to be saved.
  if (!server_page && !is_packaged(*page)) return false;
  if (!is_attachment(source.content_disposition)) return false;
  return is_server_page(*target, server_origin) || is_packaged(*target);
}

std::string safe_file_name(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);

  std::string name;
  for (std::size_t index = 0; index < suggested.size();) {
    const std::size_t start = index;
    const char32_t c = next_code_point(suggested, index);
    // Ill-formed bytes and hidden characters are dropped whole, because index has already moved
    // past them.
    if (c == kInvalidCodePoint || is_hidden_character(c)) continue;
    name.append(suggested.substr(start, index - start));
  }
  const auto first = std::find_if_not(name.begin(), name.end(), is_space);
  const auto last = std::find_if_not(name.rbegin(), name.rend(), is_space).base();
  name = first < last ? std::string(first, last) : std::string();

  name = shorten(name, kMaxFileNameBytes);
  // Checked after trimming and shortening, so a name made only of spaces or control characters
  // also falls back.
  if (name.empty() || name == "." || name == "..") return std::string(kFallbackFileName);
  return name;
}

}  // namespace kelvo::bridge
