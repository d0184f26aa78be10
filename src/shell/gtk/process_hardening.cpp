// The window process holds PINs, the clipboard and the bridge's traffic: from its
// first instruction no other program of the same user may read its memory, and a
// crash writes no core file. The engine's processes get the same from the web
// extension (web process) and a preloaded library (network process, which loads
// nothing else of ours); execve resets the dumpable flag, so each needs its own call.

#include "shell/gtk/process_hardening.h"

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/shell_internal.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

namespace kelvo::shell::gtk {
namespace {

// What LD_PRELOAD held before ours was added, for programs that are not the engine's.
std::optional<std::string>& inherited_preload() {
  static std::optional<std::string> value;
  return value;
}

}  // namespace

// Also in sanitized builds: LeakSanitizer's check, which attaches to its own process,
// makes the process dumpable for as long as it runs and restores the flag.
void harden_window_process() noexcept {
  if (const char* refused = keep_memory_private()) {
    std::fprintf(stderr, "Kelvo: this system does not let Kelvo keep its memory from other programs: %s\n",
                 refused);
  }
  Result<std::filesystem::path> folder = web_extension_folder();
  if (!folder) return;
  const std::filesystem::path preload = folder.value() / "preload" / kEnginePreload;
  std::error_code error;
  if (!std::filesystem::is_regular_file(preload, error)) return;
  std::string value = preload.string();
  if (const char* existing = std::getenv("LD_PRELOAD"); existing != nullptr) {
    inherited_preload() = existing;
    value += ":";
    value += existing;
  }
  // Before any thread: nothing reads the environment while it changes.
  setenv("LD_PRELOAD", value.c_str(), 1);
}

// The browser and anything else opened for the page get the environment Kelvo was
// started with.
void leave_out_engine_preload(GAppLaunchContext* context) {
  if (inherited_preload()) {
    g_app_launch_context_setenv(context, "LD_PRELOAD", inherited_preload()->c_str());
  } else {
    g_app_launch_context_unsetenv(context, "LD_PRELOAD");
  }
}

}  // namespace kelvo::shell::gtk
