#pragma once
// Matches a page's call to its command: the permission check, then the command table
// (name, argument reader, handler), then the answer.

#include "bridge/invoke.h"
#include "bridge/permissions.h"
#include "bridge/security_key_commands.h"
#include "bridge/worker_pool.h"
#include "presence/presence_status.h"
#include "setup/settings.h"
#include "shell/shell.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::bridge {

// The blocking `set_presence` command, given the status the dispatcher read.
using PresenceHandler = std::function<CommandResult(std::optional<presence::PresenceStatus> status)>;

// Everything the commands work on. All of it outlives the dispatcher.
struct BridgeServices {
  setup::AppState& state;
  PermissionRegistry& registry;
  shell::Shell& shell;
  shell::LaunchAtLogin& launch_at_login;
  std::optional<std::filesystem::path> settings_file;  // settings.json
  PresenceHandler set_presence;
  // The failed server load the failure page explains (null when none), and its two
  // ways on: load the server again, or run setup again. The app's own.
  std::function<json::Json()> load_failure{};
  std::function<void()> retry_load{};
  std::function<void()> change_server{};
  // A certificate authority of the user's own for the stored server: pick its file
  // (answered with {"subject", "sha256"}, or null when cancelled), trust the one
  // picked once the user confirmed its fingerprint, or forget it. And the server
  // chosen in setup, which forgets an authority of another server.
  std::function<void(shell::AnswerCallback)> choose_authority{};
  std::function<shell::Answer(const std::string& sha256)> trust_authority{};
  std::function<void()> forget_authority{};
  std::function<void(const std::string& origin)> server_chosen{};
  // The failure page's "Choose certificate…": ask again which certificate to show.
  std::function<void()> choose_client_certificate{};
  std::shared_ptr<SecurityKeyCeremonies> security_keys = std::make_shared<SecurityKeyCeremonies>();
};

// "Command <name> not allowed by the app's permissions".
std::string not_allowed_text(std::string_view command);

// The commands of the table, in its order: the program's own, then the shell's
// page-event commands.
std::vector<std::string_view> command_names();

class Dispatcher {
 public:
  explicit Dispatcher(BridgeServices services, std::size_t presence_workers = 2);

  // Called on the main thread. Every answer is delivered on the main thread: most
  // commands answer before this returns, `open_in_browser` once the system opener
  // has finished, `set_presence` through the shell's run_on_main_thread when its
  // worker is done.
  void dispatch(const shell::BridgeCall& call, shell::AnswerCallback answer);

  // The quit path's step, before the loop ends: no call is started any more, calls
  // still queued are dropped, and calls still running are never answered.
  // `cut_short` makes running calls return at once (Presence::shutdown), so that
  // quitting waits for nothing.
  void shutdown(const std::function<void()>& cut_short = nullptr);

  struct Context;

 private:
  BridgeServices services_;
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
  WorkerPool workers_;  // last: joined before the services go
};

}  // namespace kelvo::bridge
