/*
 * Builds the packaged page URLs and decides at start what the main window opens: the server
 * address when there is an effective address and setup is complete, otherwise the wizard.
 */
#include "app/startup.h"

#include "bridge/load_failure.h"
#include "shell/packaged_scheme.h"
#include "setup/server_address.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kelvo::app {

std::string wizard_url() {
  // Built and checked once on first call; a packaged origin that does not form a parseable URL
  // ends the process there.
  static const std::string url = [] {
    std::string text = std::string(shell::kPackagedAssetOrigin) + "/index.html";
    if (!url::parse(text)) {
      std::fputs("valid wizard url\n", stderr);
      std::abort();
    }
    return text;
  }();
  return url;
}

std::string failure_page_url() {
  return std::string(shell::kPackagedAssetOrigin) + bridge::kFailurePagePath;
}

bool has_hidden_flag(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

StartupDecision decide_startup(const setup::Settings& loaded, const EnvLookup& env,
                               const std::vector<std::string>& args) {
  StartupDecision decision;
  decision.settings = loaded;
  decision.hidden = has_hidden_flag(args);
  auto address = setup::effective_server_address(loaded, env);
  // Either condition missing, such as an address while setup is incomplete, leaves server_origin
  // empty and opens the wizard.
  if (address && setup::setup_complete(loaded)) {
    decision.server_origin = setup::server_origin(*address);
    decision.window_url = address->href();
  } else {
    decision.window_url = wizard_url();
  }
  return decision;
}

}  // namespace kelvo::app
