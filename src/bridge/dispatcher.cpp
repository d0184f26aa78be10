#include "bridge/dispatcher.h"

#include "bridge/page_commands.h"
#include "setup/setup_commands.h"
#include "shell/frame_caller.h"

#include <array>
#include <utility>

namespace kelvo::bridge {
namespace {

using shell::Answer;

// Reads a call's page arguments by key, with the bridge's error texts, written once.
// The JSON text is read strictly, once, when the first key is asked for: members a
// command does not read are ignored, and text that is not JSON fails at the first
// key the command needs.
class Arguments {
 public:
  Arguments(std::string_view command, const shell::CallArguments& arguments)
      : command_(command), arguments_(arguments) {}

  Result<std::string> string(std::string_view key) {
    Result<const json::Json*> value = member(key);
    if (!value) return Error{value.error()};
    if (!value.value()->is_string()) return invalid(key, json::invalid_type(*value.value(), "a string"));
    return value.value()->get<std::string>();
  }

  Result<bool> boolean(std::string_view key) {
    Result<const json::Json*> value = member(key);
    if (!value) return Error{value.error()};
    if (!value.value()->is_boolean()) return invalid(key, json::invalid_type(*value.value(), "a boolean"));
    return value.value()->get<bool>();
  }

  Result<std::int64_t> integer(std::string_view key) {
    Result<const json::Json*> value = member(key);
    if (!value) return Error{value.error()};
    if (!value.value()->is_number_integer()) return invalid(key, json::invalid_type(*value.value(), "an integer"));
    return value.value()->get<std::int64_t>();
  }

  // A key that may be missing or null: nothing then.
  Result<const json::Json*> optional(std::string_view key) {
    Result<const json::Json*> args = object(key);
    if (!args) return args;
    if (args.value() == nullptr) return args;
    const auto found = args.value()->find(key);
    if (found == args.value()->end() || found->is_null()) return static_cast<const json::Json*>(nullptr);
    return &*found;
  }

  // The calling web view must be its window's own: only such a call may act on it.
  Status window(const shell::Caller& caller) const {
    if (caller.is_main_webview) return Ok{};
    return invalid("window", "the call did not come from a window's main web view");
  }

  Error invalid(std::string_view key, const std::string& reason) const {
    return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason};
  }

 private:
  Result<const json::Json*> member(std::string_view key) {
    Result<const json::Json*> value = optional(key);
    if (!value || value.value() != nullptr) return value;
    // A present null is a value of the wrong type, not a missing key.
    const json::Json* args = object(key).value();
    if (args != nullptr && args->contains(key)) return &*args->find(key);
    return invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  }

  // The arguments' object, read on first use; null when they are JSON but no object,
  // which carries no named arguments.
  Result<const json::Json*> object(std::string_view key) {
    if (std::holds_alternative<shell::RawBytes>(arguments_)) {
      return Error{"command " + std::string(command_) + " expected a value for key " + std::string(key) +
                   " but the IPC call used a bytes payload"};
    }
    if (!parsed_) {
      parsed_ = true;
      document_ = json::parse_document(std::get<std::string>(arguments_));
    }
    if (!document_) return invalid(key, "the arguments are not valid JSON");
    if (!document_->value.is_object()) return static_cast<const json::Json*>(nullptr);
    return &document_->value;
  }

  std::string_view command_;
  const shell::CallArguments& arguments_;
  bool parsed_ = false;
  std::optional<json::Document> document_;
};

// A command's work, bound to the arguments its reader read. It answers through
// `done`, at once or later on the main thread (the worker's answer is carried there).
using Job = std::function<void(shell::AnswerCallback done)>;

// A job that answers at once with what `work` gives.
template <typename Work>
Job answering(Work work) {
  return [work = std::move(work)](const shell::AnswerCallback& done) { done(work()); };
}

enum class Runs { main_thread, worker };

// One row of the command table: the name the page calls, where the handler runs, and
// the reader that takes the injected and page arguments in the command's order and
// gives the handler bound to them, or the first argument's error.
struct Command {
  std::string_view name;
  Runs runs;
  Result<Job> (*read)(BridgeServices& services, const shell::Caller& caller, Arguments& args);
};

Answer to_answer(const CommandResult& result) {
  if (!result) return Error{result.error()};
  return json::write_compact(result.value());
}

Answer to_answer(const Status& status) {
  if (!status) return Error{status.error()};
  return std::string("null");
}

Result<Job> read_get_setup(BridgeServices& services, const shell::Caller&, Arguments&) {
  return answering([&services]() -> Answer {
    setup::SetupInfo info = setup::get_setup(services.state, services.launch_at_login);
    info.tray = services.shell.has_tray_host();
    return setup::to_json(info);
  });
}

Result<Job> read_finish_setup(BridgeServices& services, const shell::Caller& caller, Arguments& args) {
  if (Status window = args.window(caller); !window) return Error{window.error()};
  Result<std::string> server_url = args.string("serverUrl");
  if (!server_url) return Error{server_url.error()};
  Result<bool> open_at_login = args.boolean("openAtLogin");
  if (!open_at_login) return Error{open_at_login.error()};
  Result<std::string> accepted_version = args.string("acceptedVersion");
  if (!accepted_version) return Error{accepted_version.error()};
  setup::FinishSetupArgs finish{std::move(server_url).value(), open_at_login.value(),
                                std::move(accepted_version).value()};
  return answering([&services, window = caller.window_label, finish = std::move(finish)]() -> Answer {
    Result<setup::ServerChoice> chosen =
        setup::finish_setup({services.state, services.launch_at_login, services.settings_file}, finish);
    if (!chosen) return Error{chosen.error()};
    // Granted before the origin is stored and the window pointed at it, or the
    // navigation policy would hand the server's first load to the browser.
    grant_server_origin(services.registry, chosen.value().origin);
    if (services.server_chosen) services.server_chosen(chosen.value().origin);
    return to_answer(setup::open_server(services.state, services.shell, window, chosen.value()));
  });
}

Result<Job> read_open_in_browser(BridgeServices& services, const shell::Caller&, Arguments& args) {
  Result<std::string> path = args.string("path");
  if (!path) return Error{path.error()};
  // Answered when the system opener has finished, so that its failure reaches the page.
  return Job([&services, path = std::move(path).value()](shell::AnswerCallback done) {
    open_in_browser(services.state, services.shell, path,
                    [done = std::move(done)](const CommandResult& result) { done(to_answer(result)); });
  });
}

Result<Job> read_set_presence(BridgeServices& services, const shell::Caller&, Arguments& args) {
  Result<const json::Json*> value = args.optional("status");
  if (!value) return Error{value.error()};
  std::optional<presence::PresenceStatus> status;
  if (value.value() != nullptr && !value.value()->is_null()) {
    Result<presence::PresenceStatus> read = presence::read_status(*value.value());
    if (!read) return args.invalid("status", read.error());
    status = read.value();
  }
  if (!services.set_presence) return Error{not_allowed_text("set_presence")};
  return answering([handler = services.set_presence, status] { return to_answer(handler(status)); });
}

Result<Job> read_set_screen_protection(BridgeServices& services, const shell::Caller& caller, Arguments& args) {
  if (Status window = args.window(caller); !window) return Error{window.error()};
  Result<bool> enabled = args.boolean("enabled");
  if (!enabled) return Error{enabled.error()};
  return answering([&services, window = caller.window_label, enabled = enabled.value()] {
    return to_answer(set_screen_protection(services.shell, window, enabled));
  });
}

// Only the server's own page, in the main window's top frame, reaches the keys.
Result<Job> read_webauthn(BridgeServices& services, const shell::Caller& caller, Arguments& args, bool create) {
  const char* command = create ? kWebauthnCreate : kWebauthnGet;
  Result<std::string> page = security_key_caller(services.state, caller, command);
  if (!page) return Error{page.error()};
  Result<const json::Json*> options = args.optional("publicKey");
  if (!options) return Error{options.error()};
  if (options.value() == nullptr) return Error{"TypeError: publicKey is required"};
  return Job([&services, page = std::move(page).value(), options = *options.value(), create](shell::AnswerCallback done) {
    start_security_key_ceremony(services.shell, services.security_keys, page, options, create, std::move(done));
  });
}

Result<Job> read_webauthn_create(BridgeServices& services, const shell::Caller& caller, Arguments& args) {
  return read_webauthn(services, caller, args, true);
}

Result<Job> read_webauthn_get(BridgeServices& services, const shell::Caller& caller, Arguments& args) {
  return read_webauthn(services, caller, args, false);
}

Result<Job> read_webauthn_cancel(BridgeServices& services, const shell::Caller& caller, Arguments&) {
  Result<std::string> page = security_key_caller(services.state, caller, kWebauthnCancel);
  if (!page) return Error{page.error()};
  return answering([&services]() -> Answer {
    cancel_security_key_ceremony(services.shell, *services.security_keys);
    return std::string("null");
  });
}

// The failure page's commands act on the window it stands in; only a window's own
// web view may ask.
Result<Job> read_get_load_failure(BridgeServices& services, const shell::Caller&, Arguments&) {
  return answering([&services]() -> Answer {
    return json::write_compact(services.load_failure ? services.load_failure() : json::Json(nullptr));
  });
}

Result<Job> read_retry_load(BridgeServices& services, const shell::Caller& caller, Arguments& args) {
  if (Status window = args.window(caller); !window) return Error{window.error()};
  return answering([&services]() -> Answer {
    if (services.retry_load) services.retry_load();
    return std::string("null");
  });
}

Result<Job> read_change_server(BridgeServices& services, const shell::Caller& caller, Arguments& args) {
  if (Status window = args.window(caller); !window) return Error{window.error()};
  return answering([&services]() -> Answer {
    if (services.change_server) services.change_server();
    return std::string("null");
  });
}

Result<Job> read_choose_authority(BridgeServices& services, const shell::Caller& caller, Arguments& args) {
  if (Status window = args.window(caller); !window) return Error{window.error()};
  // Answered once the user has picked a file or cancelled the dialog.
  return Job([&services](shell::AnswerCallback done) {
    if (!services.choose_authority) return done(Error{"no certificate authority can be chosen"});
    services.choose_authority(std::move(done));
  });
}

Result<Job> read_trust_authority(BridgeServices& services, const shell::Caller& caller, Arguments& args) {
  if (Status window = args.window(caller); !window) return Error{window.error()};
  Result<std::string> sha256 = args.string("sha256");
  if (!sha256) return Error{sha256.error()};
  return answering([&services, sha256 = std::move(sha256).value()]() -> Answer {
    if (!services.trust_authority) return Error{"no certificate authority can be trusted"};
    return services.trust_authority(sha256);
  });
}

Result<Job> read_forget_authority(BridgeServices& services, const shell::Caller& caller, Arguments& args) {
  if (Status window = args.window(caller); !window) return Error{window.error()};
  return answering([&services]() -> Answer {
    if (services.forget_authority) services.forget_authority();
    return std::string("null");
  });
}

Result<Job> read_choose_client_certificate(BridgeServices& services, const shell::Caller& caller, Arguments& args) {
  if (Status window = args.window(caller); !window) return Error{window.error()};
  return answering([&services]() -> Answer {
    if (services.choose_client_certificate) services.choose_client_certificate();
    return std::string("null");
  });
}

// Listening itself is the shell's: its web process starts delivering to the calling
// frame once this answers without an error.
Result<Job> read_event_name(Arguments& args) {
  Result<std::string> event = args.string("event");
  if (!event) return Error{event.error()};
  if (!shell::is_valid_event_name(event.value())) return Error{"invalid event name"};
  return answering([] { return Answer(std::string("null")); });
}

Result<Job> read_listen(BridgeServices&, const shell::Caller&, Arguments& args) { return read_event_name(args); }

Result<Job> read_unlisten(BridgeServices&, const shell::Caller&, Arguments& args) {
  Result<Job> named = read_event_name(args);
  if (!named) return named;
  Result<std::int64_t> id = args.integer("eventId");
  if (!id) return Error{id.error()};
  return named;
}

// Only the app itself sends page events; the shell's default set names these
// commands, and a page that calls them learns why nothing happens.
Result<Job> read_emit(BridgeServices&, const shell::Caller&, Arguments&) {
  return Error{"Pages cannot send page events in Kelvo; only the app sends them"};
}

constexpr std::array kCommands = {
    Command{"get_setup", Runs::main_thread, read_get_setup},
    Command{"finish_setup", Runs::main_thread, read_finish_setup},
    Command{"open_in_browser", Runs::main_thread, read_open_in_browser},
    Command{"set_presence", Runs::worker, read_set_presence},
    Command{"set_screen_protection", Runs::main_thread, read_set_screen_protection},
    Command{kWebauthnCreate, Runs::main_thread, read_webauthn_create},
    Command{kWebauthnGet, Runs::main_thread, read_webauthn_get},
    Command{kWebauthnCancel, Runs::main_thread, read_webauthn_cancel},
    Command{"get_load_failure", Runs::main_thread, read_get_load_failure},
    Command{"retry_load", Runs::main_thread, read_retry_load},
    Command{"change_server", Runs::main_thread, read_change_server},
    Command{"choose_authority", Runs::main_thread, read_choose_authority},
    Command{"trust_authority", Runs::main_thread, read_trust_authority},
    Command{"forget_authority", Runs::main_thread, read_forget_authority},
    Command{"choose_client_certificate", Runs::main_thread, read_choose_client_certificate},
    Command{kEventListen, Runs::main_thread, read_listen},
    Command{kEventUnlisten, Runs::main_thread, read_unlisten},
    Command{kEventEmit, Runs::main_thread, read_emit},
    Command{kEventEmitTo, Runs::main_thread, read_emit},
};

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by the app's permissions";
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const Command& command : kCommands) names.push_back(command.name);
  return names;
}

Dispatcher::Dispatcher(BridgeServices services, std::size_t presence_workers)
    : services_(std::move(services)), workers_(presence_workers) {}

void Dispatcher::dispatch(const shell::BridgeCall& call, shell::AnswerCallback answer) {
  if (closed_->load()) return;
  const std::string& name = call.command;
  // A name that no set allows, a command or not, is refused the same way.
  const Command* command = find_command(name);
  if (!services_.registry.allows(call.caller, name) || command == nullptr) {
    answer(Error{not_allowed_text(name)});
    return;
  }
  Arguments args(name, call.arguments);
  Result<Job> job = command->read(services_, call.caller, args);
  if (!job) {
    answer(Error{job.error()});
    return;
  }
  if (command->runs == Runs::main_thread) {
    // An answer that comes later (the opener's) is dropped once the quit has begun.
    job.value()([closed = closed_, answer = std::move(answer)](Answer given) {
      if (!closed->load()) answer(std::move(given));
    });
    return;
  }
  // The answer travels back to the main thread whatever happens, so that it is
  // called, or dropped, only there.
  workers_.post([closed = closed_, &shell = services_.shell, work = std::move(job).value(),
                 answer = std::move(answer)]() mutable {
    Answer result = Error{""};
    if (!closed->load()) work([&result](Answer given) { result = std::move(given); });
    shell.run_on_main_thread([closed, answer = std::move(answer), result = std::move(result)] {
      if (!closed->load()) answer(result);
    });
  });
}

void Dispatcher::shutdown(const std::function<void()>& cut_short) {
  closed_->store(true);
  workers_.stop(cut_short);
}

}  // namespace kelvo::bridge
