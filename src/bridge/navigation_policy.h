#pragma once
// What the main window may show: packaged pages and the stored server origin. Web
// and mail addresses go to the system; everything else is refused.

#include "setup/settings.h"
#include "shell/shell.h"
#include "url/url.h"

#include <string_view>

namespace kelvo::bridge {

// True lets the main window navigate to `target`.
bool allow_navigation(const url::Url& target, const setup::AppState& state, shell::Shell& shell);

// A target that does not parse is refused.
bool allow_navigation(std::string_view target, const setup::AppState& state, shell::Shell& shell);

}  // namespace kelvo::bridge
