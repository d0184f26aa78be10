#include "bridge/dispatcher.h"

#include "bridge/page_commands.h"
#include "setup/setup_commands.h"

#include <utility>

namespace kelvo::bridge {
namespace {

// Reads page arguments by key with the bridge's own error texts.
class ArgumentReader {
 public:
  ArgumentReader(std::string_view command, const InvokeBody& body) : command_(command), body_(body) {}

  Result<std::string> string(std::string_view key) const {
    Result<const json::Json*> value = member(key);
    if (!value) return Error{value.error()};
    if (!value.value()->is_string()) return invalid(key, json::invalid_type(*value.value(), "a string"));
    return value.value()->get<std::string>();
  }

  Result<bool> boolean(std::string_view key) const {
    Result<const json::Json*> value = member(key);
    if (!value) return Error{value.error()};
    if (!value.value()->is_boolean()) return invalid(key, json::invalid_type(*value.value(), "a boolean"));
    return value.value()->get<bool>();
  }

  // The calling web view must be its window's own: only such a call may act on it.
  Status window(const shell::Caller& caller) const {
    if (caller.is_main_webview) return Ok{};
    return invalid("window", "the call did not come from a window's main web view");
  }

 private:
  Result<const json::Json*> member(std::string_view key) const {
    if (std::holds_alternative<RawBytes>(body_)) {
      return Error{"command " + std::string(command_) + " expected a value for key " + std::string(key) +
                   " but the IPC call used a bytes payload"};
    }
    const json::Json& args = std::get<json::Json>(body_);
    if (args.is_object()) {
      const auto found = args.find(key);
      if (found != args.end()) return &*found;
    }
    return invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  }

  Error invalid(std::string_view key, const std::string& reason) const {
    return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason};
  }

  std::string_view command_;
  const InvokeBody& body_;
};

Answer to_answer(const CommandResult& result) {
  if (!result) return Error{result.error()};
  return json::write_compact(result.value());
}

Answer to_answer(const Status& status) {
  if (!status) return Error{status.error()};
  return std::string("null");
}

}  // namespace

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by the app's permissions";
}

Dispatcher::Dispatcher(BridgeServices services, std::size_t presence_workers)
    : services_(std::move(services)), workers_(presence_workers) {}

void Dispatcher::dispatch(const shell::Caller& caller, std::string_view command, const InvokeBody& body,
                          const AnswerCallback& answer) {
  if (!services_.registry.allows(caller, command)) {
    answer(Error{not_allowed_text(command)});
    return;
  }
  if (command == "set_presence") {
    if (!services_.set_presence) {
      answer(Error{not_allowed_text(command)});
      return;
    }
    workers_.post([handler = services_.set_presence, body, answer] { answer(to_answer(handler(body))); });
    return;
  }
  if (command == "open_in_browser") {
    // Answered when the system opener has finished, so that its failure reaches the page.
    Result<std::string> path = ArgumentReader(command, body).string("path");
    if (!path) {
      answer(Error{path.error()});
      return;
    }
    open_in_browser(services_.state, services_.shell, path.value(),
                    [answer](const CommandResult& result) { answer(to_answer(result)); });
    return;
  }
  answer(run_sync(caller, command, body));
}

Answer Dispatcher::run_sync(const shell::Caller& caller, std::string_view command, const InvokeBody& body) {
  const ArgumentReader args(command, body);

  if (command == "get_setup") {
    return setup::to_json(setup::get_setup(services_.state, services_.launch_at_login));
  }
  if (command == "finish_setup") {
    if (Status window = args.window(caller); !window) return Error{window.error()};
    Result<std::string> server_url = args.string("serverUrl");
    if (!server_url) return Error{server_url.error()};
    Result<bool> open_at_login = args.boolean("openAtLogin");
    if (!open_at_login) return Error{open_at_login.error()};
    Result<std::string> accepted_version = args.string("acceptedVersion");
    if (!accepted_version) return Error{accepted_version.error()};
    const setup::FinishSetupContext context{services_.state,          services_.registry,
                                            services_.shell,          services_.launch_at_login,
                                            services_.settings_file, caller.window_label};
    return to_answer(setup::finish_setup(
        context, {std::move(server_url).value(), open_at_login.value(), std::move(accepted_version).value()}));
  }
  if (command == "set_screen_protection") {
    if (Status window = args.window(caller); !window) return Error{window.error()};
    Result<bool> enabled = args.boolean("enabled");
    if (!enabled) return Error{enabled.error()};
    return to_answer(set_screen_protection(services_.shell, caller.window_label, enabled.value()));
  }
  // Allowed by some set but not a command of this table (the shell's own page-event
  // commands are answered by the shell).
  return Error{not_allowed_text(command)};
}

}  // namespace kelvo::bridge
