#pragma once
// A recording backend of the shell interface: keeps what the app asked for, in
// order, fails on request, and runs the app's real start-up and handlers without a
// display. Jobs handed to the main thread wait until the test runs them.

#include "shell/shell.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace kelvo::testing {

class FakeShell final : public shell::Shell {
 public:
  struct Navigation {
    std::string window;
    std::string url;
  };
  struct Window {
    shell::WindowOptions options;
    bool visible = false;
    shell::WindowGeometry geometry;  // what the user made of it; tests change it
  };

  // The event loop: on_ready, then the test's script while the loop "runs".
  int run(shell::Hooks given) override {
    record("run");
    hooks = std::move(given);
    if (hooks.on_ready) hooks.on_ready();
    if (!exit_code && while_running) while_running(*this);
    {
      const std::lock_guard lock(mutex_);
      loop_ended_ = true;
      posted_.clear();
    }
    if (after_loop) after_loop(*this);
    return exit_code.value_or(0);
  }

  void quit(int code) override {
    record("quit " + std::to_string(code));
    if (!exit_code) exit_code = code;
  }

  void run_on_main_thread(std::function<void()> job) override {
    {
      const std::lock_guard lock(mutex_);
      if (loop_ended_) return;
      posted_.push_back(std::move(job));
    }
    posted_ready_.notify_all();
  }

  // Runs the jobs handed to the main thread, on the calling thread, after waiting
  // up to `limit` for at least `at_least` of them. Gives how many ran.
  std::size_t run_posted(std::size_t at_least = 0, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::deque<std::function<void()>> jobs;
    {
      std::unique_lock lock(mutex_);
      posted_ready_.wait_for(lock, limit, [&] { return posted_.size() >= at_least; });
      jobs.swap(posted_);
    }
    for (auto& job : jobs) job();
    return jobs.size();
  }

  Status set_default_icon(const shell::Icon& icon) override {
    record("icon " + std::to_string(icon.width) + "x" + std::to_string(icon.height));
    return Ok{};
  }

  Status create_window(shell::WindowOptions options) override {
    record("window " + options.label + " " + options.url + (options.visible ? " shown" : " hidden"));
    if (on_create_window) on_create_window(options);
    if (window_error) return Error{*window_error};
    const std::string label = options.label;
    const bool visible = options.visible;
    const shell::WindowGeometry geometry{options.width, options.height, options.maximized};
    windows[label] = Window{std::move(options), visible, geometry};
    return Ok{};
  }

  [[nodiscard]] bool has_window(std::string_view label) const override { return windows.count(std::string(label)) > 0; }

  void show_window(std::string_view label) override {
    record("show " + std::string(label));
    if (auto found = windows.find(std::string(label)); found != windows.end()) found->second.visible = true;
  }

  Status hide_window(std::string_view label) override {
    record("hide " + std::string(label));
    auto found = windows.find(std::string(label));
    if (found == windows.end()) return Error{"no window labelled " + std::string(label)};
    found->second.visible = false;
    return Ok{};
  }

  [[nodiscard]] bool is_visible(std::string_view label) const override {
    auto found = windows.find(std::string(label));
    return found != windows.end() && found->second.visible;
  }

  [[nodiscard]] std::optional<shell::WindowGeometry> window_geometry(std::string_view label) const override {
    auto found = windows.find(std::string(label));
    if (found == windows.end()) return std::nullopt;
    return found->second.geometry;
  }

  Result<shell::CaptureProtection> set_capture_protection(std::string_view window_label, bool enabled) override {
    record("protect " + std::string(window_label) + (enabled ? " on" : " off"));
    if (protection_error) return Error{*protection_error};
    protection[std::string(window_label)] = enabled;
    return enabled && !protection_supported ? shell::CaptureProtection::unsupported : shell::CaptureProtection::applied;
  }
  Status navigate(std::string_view window_label, std::string_view url) override {
    record("navigate " + std::string(window_label) + " " + std::string(url));
    if (on_navigate) on_navigate();
    if (navigate_error) return Error{*navigate_error};
    navigations.push_back({std::string(window_label), std::string(url)});
    return Ok{};
  }

  Status emit_page_event(std::string_view event) override {
    record("emit " + std::string(event));
    if (emit_error) return Error{*emit_error};
    return Ok{};
  }

  void set_bridge_handler(shell::BridgeHandler handler) override {
    record("bridge");
    bridge = std::move(handler);
  }

  // Answers at once, or, with `hold_opens`, when the test calls finish_opens().
  void open_url(std::string_view url, shell::OpenedCallback done) override {
    opened.emplace_back(url);
    Status outcome = open_error ? Status(Error{*open_error}) : Status(Ok{});
    if (hold_opens) {
      held_opens.push_back([done = std::move(done), outcome] {
        if (done) done(outcome);
      });
      return;
    }
    if (done) done(outcome);
  }

  void finish_opens() {
    std::vector<std::function<void()>> pending;
    pending.swap(held_opens);
    for (auto& finish : pending) finish();
  }
  Status create_tray(shell::TrayOptions options) override {
    record("tray " + options.id);
    if (tray_error) return Error{*tray_error};
    tray = std::move(options);
    return Ok{};
  }

  [[nodiscard]] bool has_tray_host() const override { return tray_host; }

  Status register_quick_search_shortcut(shell::ShortcutHandler handler) override {
    record("shortcut");
    if (shortcut_error) return Error{*shortcut_error};
    shortcut = std::move(handler);
    return Ok{};
  }

  [[nodiscard]] bool is_focused(std::string_view label) const override {
    return is_visible(label) && focused.count(std::string(label)) > 0;
  }

  // Held until the test calls finish_security_key(); a cancel ends it as cancelled.
  void run_security_key_ceremony(shell::SecurityKeyRequest request, shell::SecurityKeyCallback done) override {
    record(std::string("security-key ") +
           (request.kind == shell::SecurityKeyCeremony::make_credential ? "create " : "get ") + request.rp_id);
    security_key_requests.push_back(request);
    security_key_done = std::move(done);
  }

  void cancel_security_key_ceremony() override {
    record("security-key cancel");
    shell::SecurityKeyOutcome outcome;
    outcome.status = shell::SecurityKeyStatus::cancelled;
    finish_security_key(std::move(outcome));
  }

  // Kept apart from the log: start-up tests read the log as the order of visible steps.
  void set_security_key_origin(std::string_view origin) override { security_key_origin = origin; }

  // The page's copy is held until cleared; a copy by another program is not ours.
  void clear_copied_text() override {
    record("clear clipboard");
    if (clipboard_holder == "page") clipboard_holder.clear();
  }
  // The open dialog answers with `picked_authority` at once.
  void choose_authority_certificate(std::string_view label, shell::AuthorityChosen done) override {
    record("choose_authority " + std::string(label));
    done(picked_authority);
  }
  void set_server_authority(std::string_view host, std::string_view pem) override {
    record("set_server_authority " + std::string(host) + " " + std::string(pem));
  }
  Result<std::optional<shell::AuthorityCertificate>> picked_authority = std::optional<shell::AuthorityCertificate>();
  // Kept apart from the log, as the security-key origin is: the host offered a
  // certificate and what was remembered for it. `certificate_news` is the app's ear
  // for the prompt's outcome.
  void set_client_certificate(std::string_view host, std::optional<shell::ClientCertificateChoice> remembered,
                              shell::ClientCertificateNews news) override {
    certificate_offers.push_back(std::string(host) + " " + (remembered ? remembered->location : "none"));
    certificate_news = std::move(news);
  }
  std::vector<std::string> certificate_offers;
  shell::ClientCertificateNews certificate_news;

  // Answers the ceremony in flight, if any.
  void finish_security_key(shell::SecurityKeyOutcome outcome) {
    shell::SecurityKeyCallback done = std::move(security_key_done);
    security_key_done = nullptr;
    if (done) done(std::move(outcome));
  }

  // What the app did, in order.
  std::vector<std::string> log;
  void record(std::string entry) { log.push_back(std::move(entry)); }

  // Run by run() after on_ready unless it quit: the user's actions on the running app.
  std::function<void(FakeShell&)> while_running;
  // Run by run() once the loop has ended, before the app goes.
  std::function<void(FakeShell&)> after_loop;
  std::optional<int> exit_code;
  shell::Hooks hooks;

  std::map<std::string, Window> windows;
  std::optional<shell::TrayOptions> tray;
  shell::ShortcutHandler shortcut;
  shell::BridgeHandler bridge;

  std::set<std::string> focused;  // windows holding the focus while shown
  std::vector<shell::SecurityKeyRequest> security_key_requests;
  shell::SecurityKeyCallback security_key_done;
  std::string security_key_origin;

  std::vector<Navigation> navigations;
  std::optional<std::string> navigate_error;
  std::function<void()> on_navigate;  // runs at the moment of navigation
  std::function<void(const shell::WindowOptions&)> on_create_window;  // at the moment of creation
  std::optional<std::string> window_error;

  std::map<std::string, bool> protection;
  std::optional<std::string> protection_error;
  bool protection_supported = true;  // false: a desktop that cannot hide windows

  std::optional<std::string> emit_error;
  std::optional<std::string> tray_error;
  bool tray_host = true;  // false: a desktop that shows no tray icons
  std::optional<std::string> shortcut_error;

  // Who holds the clipboard: "page", "other" (another program), or nobody.
  std::string clipboard_holder;

  std::vector<std::string> opened;  // every URL handed to the opener, failed ones too
  std::optional<std::string> open_error;
  bool hold_opens = false;
  std::vector<std::function<void()>> held_opens;

 private:
  std::mutex mutex_;
  std::condition_variable posted_ready_;
  std::deque<std::function<void()>> posted_;
  bool loop_ended_ = false;
};

class FakeLaunchAtLogin final : public shell::LaunchAtLogin {
 public:
  Result<bool> is_enabled() override {
    if (query_error) return Error{"query failed"};
    return registered;
  }
  Status enable() override {
    ++enables;
    if (on_change) on_change();
    if (fail) return Error{"Permission denied (os error 13)"};
    registered = true;
    return Ok{};
  }
  Status disable() override {
    ++disables;
    if (on_change) on_change();
    if (fail) return Error{"Permission denied (os error 13)"};
    registered = false;
    return Ok{};
  }

  bool registered = false;
  bool query_error = false;
  bool fail = false;
  int enables = 0;
  int disables = 0;
  std::function<void()> on_change;
};

// A fresh directory under /tmp, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-bridge-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvo::testing
