#pragma once
// The entry point behind main: builds the application over a backend and runs it.

#include "base/env.h"
#include "base/result.h"
#include "shell/shell.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::app {

// Builds the platform backend once the packaged configuration is known; an error
// text when it cannot start (no display, say).
using BackendFactory = std::function<Result<std::unique_ptr<shell::Shell>>(const shell::ShellConfig& config)>;

// Where a message that ends the process goes; standard error in the program.
using Reporter = std::function<void(std::string_view message)>;

struct RunInputs {
  std::vector<std::string> args;  // the process arguments after the program's name
  EnvLookup env;                  // KELVO_URL and the user's folders
  Reporter report;
};

// Standard error, one line per message.
Reporter standard_error();

// Installs the services, materialises the packaged configuration, builds the backend
// and runs its event loop until the application exits; gives the exit status.
int run(RunInputs inputs, const BackendFactory& make_backend);

}  // namespace kelvo::app
