#include "app/command_line.h"
#include "app/run.h"
#include "app/startup.h"

#include <cstdio>

namespace kelvo::app {

// Without a desktop shell, start-up stops after its decision and says where the
// main window would open.
int run(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (std::optional<int> answered = answer_without_starting(read_command_line(args), stdout, stderr)) {
    return *answered;
  }
  const StartupDecision decision = decide_startup(setup::load_settings(), setup::process_env(), args);
  std::printf("Main window: %s%s\n", decision.window_url.c_str(), decision.hidden ? " (hidden)" : "");
  if (decision.server_origin) std::printf("Allowed server origin: %s\n", decision.server_origin->c_str());
  return 0;
}

}  // namespace kelvo::app
