// Start-up: services, managed state, handlers, the packaged configuration (on a
// thread with a large stack), the backend, then the event loop.

#include "app/run.h"

#include "app/app.h"
#include "app/command_line.h"
#include "app/menu.h"
#include "bridge/assets/packaged_assets.h"
#include "bridge/assets/packaged_config.h"
#include "bridge/download_policy.h"
#include "setup/launch_at_login.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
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

std::optional<shell::PackagedResource> serve(std::string_view path) {
  std::optional<bridge::ServedAsset> asset = bridge::serve_packaged_asset(path);
  if (!asset) return std::nullopt;
  return shell::PackagedResource{std::move(asset->body), std::move(asset->content_type),
                                 std::move(asset->content_security_policy), std::move(asset->frame_options)};
}

}  // namespace

Reporter standard_error() {
  return [](std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
  };
}

int run(RunInputs inputs, const BackendFactory& make_backend) {
  const Reporter report = inputs.report ? inputs.report : standard_error();
  // Before any display is opened, so these answer on any terminal.
  const CommandLine command_line = read_command_line(inputs.args);
  if (std::optional<int> answered = answer_without_starting(command_line, stdout, stderr)) return *answered;
  // WebDriver may drive the window only when switched on for tests; never by default.
  const bool automation = command_line.automation;

  // Services, in order: the URL opener is the backend's own; launch at login with
  // "--hidden"; the global shortcut is the backend's, registered by on_ready.
  setup::LaunchAgent launch_at_login = setup::make_launch_at_login(inputs.env);
  presence::LinkOptions link;
  link.env = inputs.env;
  presence::Presence presence(std::move(link));

  std::optional<MaterialisedConfig> materialised = materialise_on_large_stack();
  if (!materialised) {
    report("unable to create thread with 8MiB stack");
    return 101;
  }
  const bridge::PackagedConfig& config = *materialised->config;
  bridge::PermissionRegistry registry(materialised->permission_sets);

  // Downloads are judged against the origin stored at the time, once on_ready has
  // made the state; before that there is no page to start one.
  App* running = nullptr;
  auto allow_download = [&running](std::string_view url, std::string_view page_url, std::string_view disposition) {
    return running != nullptr && running->state &&
           bridge::allow_download({url, page_url, disposition}, running->state->server_origin());
  };
  // Every tray item is also an action of the running instance, for desktops
  // without a tray.
  std::vector<std::string> menu_actions;
  for (const shell::MenuEntry& entry : tray_menu()) {
    if (entry.kind == shell::MenuEntry::Kind::item) menu_actions.emplace_back(entry.id);
  }
  Result<std::unique_ptr<shell::Shell>> built =
      make_backend({std::string(config.identity.identifier), std::string(config.identity.product_name),
                    std::string(config.identity.version), std::string(config.bridge_global_object), serve,
                    automation, allow_download, bridge::safe_file_name, command_line.quick_search,
                    std::move(menu_actions)});
  if (!built) {
    report("error while building Kelvo: " + built.error());
    return 101;
  }
  const std::unique_ptr<shell::Shell> shell = std::move(built).value();

  const std::optional<std::filesystem::path> settings_file = setup::settings_path(current_platform(), inputs.env);
  // Declared after the shell, so it goes first: its dispatcher's workers are joined
  // while the shell they answer through still exists.
  App app{*shell, std::move(inputs.args), inputs.env, report, settings_file, config,
          launch_at_login, presence, registry};
  running = &app;
  struct Forget {
    App*& slot;
    ~Forget() { slot = nullptr; }
  } forget{running};
  shell->set_bridge_handler(bridge_handler_for(app));
  return shell->run(hooks_for(app));
}

}  // namespace kelvo::app
