// Start-up: services, managed state, handlers, the packaged configuration (on a
// thread with a large stack), then the event loop.

#include "app/command_line.h"
#include "app/gtk/app_context.h"
#include "app/run.h"
#include "bridge/assets/packaged_config.h"
#include "bridge/download_policy.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace kelvo::app {
namespace {

constexpr std::size_t kConfigStackSize = 8 * 1024 * 1024;  // 8,388,608 bytes

struct MaterialisedConfig {
  const bridge::PackagedConfig* config = nullptr;
  std::vector<bridge::PermissionSet> permission_sets;
};

void* materialise(void* slot) noexcept {
  auto* out = static_cast<MaterialisedConfig*>(slot);
  try {
    out->config = &bridge::packaged_config();
    out->permission_sets = {bridge::permission_set_from_config(out->config->built_in_set)};
  } catch (const std::exception& error) {
    std::fprintf(stderr, "the packaged configuration could not be materialised: %s\n", error.what());
    std::fflush(stderr);
    std::_Exit(101);
  } catch (...) {
    std::fputs("the packaged configuration could not be materialised\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return nullptr;
}

class ThreadAttributes {
 public:
  ThreadAttributes() { ok_ = pthread_attr_init(&attributes_) == 0; }
  ~ThreadAttributes() {
    if (ok_) pthread_attr_destroy(&attributes_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  bool set_stack_size(std::size_t size) { return ok_ && pthread_attr_setstacksize(&attributes_, size) == 0; }
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_{};
  bool ok_ = false;
};

// Runs the materialisation on its own thread and waits for it; nothing when the
// thread cannot be started.
std::optional<MaterialisedConfig> materialise_on_large_stack() {
  MaterialisedConfig result;
  ThreadAttributes attributes;
  if (!attributes.set_stack_size(kConfigStackSize)) return std::nullopt;
  pthread_t thread{};
  if (pthread_create(&thread, attributes.get(), materialise, &result) != 0) return std::nullopt;
  if (pthread_join(thread, nullptr) != 0) return std::nullopt;
  return result;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 101;
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Before any display is opened, so these answer on any terminal.
  const CommandLine command_line = read_command_line(args);
  if (std::optional<int> answered = answer_without_starting(command_line, stdout, stderr)) return *answered;
  // WebDriver may drive the window only when switched on for tests; never by default.
  const bool automation = command_line.automation;

  // Services, in order: the URL opener is the shell's own (GIO); launch at login
  // with "--hidden"; the global shortcut comes with the menu-bar work.
  setup::LaunchAgent launch_at_login = setup::make_launch_at_login();

  std::optional<MaterialisedConfig> materialised = materialise_on_large_stack();
  if (!materialised) return fail("unable to create thread with 8MiB stack");
  const bridge::PackagedConfig& config = *materialised->config;

  AppContext app{std::move(args), std::move(launch_at_login), presence::Presence(),
                 bridge::PermissionRegistry(materialised->permission_sets), nullptr, std::nullopt, std::nullopt};

  // Downloads are judged against the origin stored at the time, once on_ready has
  // made the state; before that there is no page to start one.
  auto allow_download = [&app](std::string_view url, std::string_view page_url, std::string_view disposition) {
    return app.state && bridge::allow_download({url, page_url, disposition}, app.state->server_origin());
  };
  Result<std::unique_ptr<shell::gtk::GtkShell>> built = shell::gtk::GtkShell::build(
      {std::string(config.identity.identifier), std::string(config.bridge_global_object), &app.registry, automation,
       std::string(config.identity.product_name), std::string(config.identity.version), allow_download,
       bridge::safe_file_name, command_line.quick_search});
  if (!built) return fail("error while building Kelvo: " + built.error());
  app.shell = std::move(built).value();

  return app.shell->run({
      [&app] { return on_ready(app); },
      [&app] { on_reopen(app); },
      [&app](std::string_view label) { return on_close_requested(app, label); },
      [&app] { on_quick_search(app); },
  });
}

}  // namespace kelvo::app
