#pragma once
// The caller of a bridge call, built from what the engine reports about the calling
// document. Kept apart from any toolkit so that every backend judges alike.

#include "shell/shell.h"

#include <string_view>

namespace kelvo::shell {

// `document_url` and `document_origin` are the calling document's URL and its
// serialised origin as the engine knows them (never values the page sent). The page
// counts as packaged only on the packaged-asset scheme and host with that same
// origin. A document whose origin is not its URL's (a sandboxed frame, about:blank,
// about:srcdoc, data:) is given no URL, so no remote pattern can match it.
// `top_frame` is the engine's word that the document is in the page's top frame.
Caller caller_from_frame(std::string_view window_label, std::string_view document_url,
                         std::string_view document_origin, bool top_frame);

// Page event names: ASCII letters, digits, "-", "/", ":" and "_", at least one.
bool is_valid_event_name(std::string_view name);

}  // namespace kelvo::shell
