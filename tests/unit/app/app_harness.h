#pragma once
// The real app::run over the recording backend, in a home folder of its own: what
// start-up asked the backend for, in order, what the user then did, and what the
// process would have said and exited with.

#include "app/run.h"
#include "setup/settings.h"
#include "support/temp_dir.h"
#include "unit/support/fake_shell.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::testing {

struct Launch {
  std::vector<std::string> args{};
  std::map<std::string, std::string> env{};         // besides HOME
  std::function<void(FakeShell&)> arrange{};        // before start-up: failures to inject
  std::function<void(FakeShell&)> while_running{};  // the user's actions once on_ready is done
  std::optional<std::string> build_error{};         // the backend cannot be built
};

struct Outcome {
  int status = -1;
  std::vector<std::string> log;      // the backend's record, in order
  std::vector<std::string> reports;  // messages that end the process
  std::optional<shell::ShellConfig> config;  // what the backend was built with
};

class AppHarness {
 public:
  [[nodiscard]] std::filesystem::path settings_file() const {
    return home_.path() / ".config" / "app.kelvo.desktop" / "settings.json";
  }
  void write_settings(const setup::Settings& settings) const {
    if (!setup::save_settings_to(settings_file(), settings).ok()) throw std::runtime_error("settings not written");
  }

  Outcome launch(Launch launch) const {
    Outcome outcome;
    std::map<std::string, std::string> variables = launch.env;
    variables["HOME"] = home_.path().string();
    const EnvLookup env = [variables](const char* name) -> std::optional<std::string> {
      const auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
    const app::BackendFactory factory =
        [&](const shell::ShellConfig& config) -> Result<std::unique_ptr<shell::Shell>> {
      outcome.config = config;
      if (launch.build_error) return Error{*launch.build_error};
      auto shell = std::make_unique<FakeShell>();
      if (launch.arrange) launch.arrange(*shell);
      shell->while_running = launch.while_running;
      shell->after_loop = [&outcome](FakeShell& done) { outcome.log = done.log; };
      return std::unique_ptr<shell::Shell>(std::move(shell));
    };
    outcome.status = app::run(
        {launch.args, env, [&outcome](std::string_view message) { outcome.reports.emplace_back(message); }},
        factory);
    return outcome;
  }

 private:
  TempDir home_;
};

}  // namespace kelvo::testing
