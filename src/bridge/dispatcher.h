#pragma once
// Matches a page's call to its command: permission check, arguments, handler, answer.

#include "bridge/invoke.h"
#include "bridge/permissions.h"
#include "bridge/worker_pool.h"
#include "setup/settings.h"
#include "shell/shell.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::bridge {

// What goes back to the page: compact JSON text, or an error text.
using Answer = Result<std::string>;
using AnswerCallback = std::function<void(Answer)>;

// The blocking `set_presence` command; it reads its own `status` argument.
using PresenceHandler = std::function<CommandResult(const InvokeBody&)>;

// Everything the commands work on. All of it outlives the dispatcher.
struct BridgeServices {
  setup::AppState& state;
  PermissionRegistry& registry;
  shell::Shell& shell;
  shell::LaunchAtLogin& launch_at_login;
  std::optional<std::filesystem::path> settings_file;  // settings.json
  PresenceHandler set_presence;
};

// "Command <name> not allowed by the app's permissions".
std::string not_allowed_text(std::string_view command);

class Dispatcher {
 public:
  explicit Dispatcher(BridgeServices services, std::size_t presence_workers = 2);

  // Called on the shell's main thread. `get_setup`, `finish_setup` and
  // `set_screen_protection` answer before this returns; `open_in_browser` answers
  // when the system opener has finished (on the main thread); `set_presence` answers
  // from a worker thread when it ends, so the shell must carry the answer back to
  // its main thread.
  void dispatch(const shell::Caller& caller, std::string_view command, const InvokeBody& body,
                const AnswerCallback& answer);

 private:
  Answer run_sync(const shell::Caller& caller, std::string_view command, const InvokeBody& body);

  BridgeServices services_;
  WorkerPool workers_;  // last: joined before the services go
};

}  // namespace kelvo::bridge
