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
