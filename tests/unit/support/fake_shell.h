#pragma once
// A test double of the shell: records what the logic asked for and fails on request.

#include "shell/shell.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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

  Status navigate(std::string_view window_label, std::string_view url) override {
    if (on_navigate) on_navigate();
    if (navigate_error) return Error{*navigate_error};
    navigations.push_back({std::string(window_label), std::string(url)});
    return Ok{};
  }

  Result<shell::CaptureProtection> set_capture_protection(std::string_view window_label, bool enabled) override {
    if (protection_error) return Error{*protection_error};
    protection[std::string(window_label)] = enabled;
    return enabled && !protection_supported ? shell::CaptureProtection::unsupported : shell::CaptureProtection::applied;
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

  std::vector<Navigation> navigations;
  std::optional<std::string> navigate_error;
  std::function<void()> on_navigate;  // runs at the moment of navigation

  std::map<std::string, bool> protection;
  std::optional<std::string> protection_error;
  bool protection_supported = true;  // false: a desktop that cannot hide windows

  std::vector<std::string> opened;  // every URL handed to the opener, failed ones too
  std::optional<std::string> open_error;
  bool hold_opens = false;
  std::vector<std::function<void()>> held_opens;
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
