/*
 * Builds a bridge Caller from the facts the engine reports about a frame, and checks page event
 * names.
 */
#include "shell/frame_caller.h"

#include "shell/packaged_scheme.h"
#include "url/url.h"

#include <optional>
#include <string>

namespace kelvo::shell {

Caller caller_from_frame(std::string_view window_label, std::string_view document_url,
                         std::string_view document_origin, bool top_frame) {
  Caller caller;
  caller.window_label = std::string(window_label);
  caller.top_frame = top_frame;
  caller.webview_label = caller.window_label;  // each window holds one web view of its label
  caller.is_main_webview = true;
  const std::optional<url::Url> parsed = url::parse(document_url);
  // An unparsable URL leaves the caller neither packaged nor given a frame URL.
  if (!parsed) return caller;
  caller.packaged = parsed->scheme() == kPackagedAssetScheme &&
                    parsed->hostname() == kPackagedAssetHost &&
                    document_origin == kPackagedAssetOrigin;
  // An opaque origin serialises as "null", which must never count as a match.
  const bool own_origin = document_origin != "null" && parsed->origin() == document_origin;
  if (caller.packaged || own_origin) caller.frame_url = parsed->href();
  return caller;
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    // Each byte is tested alone, so any non-ASCII byte, such as those of "é", rejects the name.
    if (!letter && !digit && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

}  // namespace kelvo::shell
