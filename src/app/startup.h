#pragma once
// The start-up decision: which settings are in force, which server origin is
// allowed, and what the main window opens on.

#include "setup/settings.h"

#include <optional>
#include <string>
#include <vector>

namespace kelvo::app {

// The packaged wizard page.
std::string wizard_url();

// The packaged page shown in place of a server page that could not load.
std::string failure_page_url();

// How long the server's first response may take before its load counts as failed:
// the engine waits far longer than anyone looks at a black window.
inline constexpr int kServerLoadTimeoutMs = 30000;

struct StartupDecision {
  setup::Settings settings;                  // as loaded; KELVO_URL never enters it
  std::optional<std::string> server_origin;  // set when setup is complete
  std::string window_url;                    // the server address or wizard_url()
  bool hidden = false;                       // "--hidden" was given
};

StartupDecision decide_startup(const setup::Settings& loaded, const EnvLookup& env,
                               const std::vector<std::string>& args);

// True when some argument equals "--hidden" exactly.
bool has_hidden_flag(const std::vector<std::string>& args);

}  // namespace kelvo::app
