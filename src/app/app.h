#pragma once
// Everything the running application owns and the handlers of its lifecycle, written
// once against the shell interface.

#include "app/run.h"
#include "bridge/assets/packaged_config.h"
#include "bridge/dispatcher.h"
#include "bridge/page_revival.h"
#include "bridge/permissions.h"
#include "presence/presence.h"
#include "setup/settings.h"
#include "shell/shell.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::app {

// Made by run before the loop starts, alive until run returns. The shell, the
// services and the configuration outlive it.
struct App {
  shell::Shell& shell;
  std::vector<std::string> args;
  EnvLookup env;
  Reporter report;
  std::optional<std::filesystem::path> settings_file;  // settings.json; nothing when unknown
  const bridge::PackagedConfig& config;
  shell::LaunchAtLogin& launch_at_login;
  presence::Presence& presence;
  bridge::PermissionRegistry& registry;
  // Made by on_ready, before the main window exists.
  std::optional<setup::AppState> state{};
  std::optional<bridge::Dispatcher> dispatcher{};
  // Quick search asked for before the page listened for it (a start by the shortcut's
  // command): sent when it starts listening, unless this moment has passed.
  std::optional<std::chrono::steady_clock::time_point> quick_search_due{};
  bool page_listens_for_quick_search = false;
  std::chrono::steady_clock::duration quick_search_wait = std::chrono::seconds(15);
  // The server load that failed last, kept for the failure page and for trying
  // again; `failure_shown` while the window shows that page for it.
  std::optional<shell::LoadFailure> failed_load{};
  bool failure_shown = false;
  // When the page's process ends unexpectedly: reload, or the failure page. `now`
  // is the clock it is judged by; tests set their own.
  bridge::PageRevival page_revival{};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // The certificate authority picked on the failure page, until the user confirms it.
  std::optional<shell::AuthorityCertificate> picked_authority{};
};

// The hooks that run gives the shell, each calling one handler below.
shell::Hooks hooks_for(App& app);

// Hands every page call to the dispatcher, once on_ready has made it.
shell::BridgeHandler bridge_handler_for(App& app);

// A message and status that end the process.
struct Exit {
  std::string message;
  int status;
};

// The start-up sequence. Nothing when the application runs; otherwise why it must end.
std::optional<Exit> on_ready(App& app);

// Shows the main window, whatever is visible.
void on_reopen(App& app);

// Hides the window instead of closing it; true cancels the close.
bool on_close_requested(App& app, std::string_view window_label);

// The quit path, from the tray menu and the standard application menu alike: the
// clipboard is cleared of a copy still held, the services stop (no page call is
// answered after this), then the loop ends.
void quit(App& app, int exit_code);

// The one shutdown step of the services, before the loop ends.
void shut_down_services(App& app);

// A top-level load of the main window failed: a server page is replaced by the
// packaged failure page (true); anything else keeps the engine's own handling.
bool on_load_failed(App& app, const shell::LoadFailure& failure);

// The main window's page process ended without being asked to: the page it showed
// is loaded again, or after a second end within bridge::PageRevival::kWindow the
// failure page stands in for it. True when the window was given a page.
bool on_page_crashed(App& app, const shell::LoadFailure& failure);

// Loads the failed server page again, when there is one and it is still the
// server's (or, after its process ended, the wizard); the failure page's "Try again".
void retry_failed_load(App& app);

// Tries again only while the failure page is up: the network came back, or the
// window appeared again. A page whose process kept ending waits for "Try again".
void retry_if_failed(App& app);

// Unminimises, shows and focuses the main window, when it exists.
void show_main_window(App& app);

// Keeps the main window's size and maximised state for the next start; best effort.
void save_main_window_state(App& app);

// A page started listening for `event`: a quick search that waited for it is sent.
void on_page_listens(App& app, std::string_view event);

}  // namespace kelvo::app
