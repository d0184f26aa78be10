// Preloaded (LD_PRELOAD) into the programs the window process starts, for WebKit's
// network process, which loads nothing else of ours: there, and in any other engine
// process, it keeps the process's memory private from its first instruction. In
// every program it takes itself out of LD_PRELOAD, so that nothing started further
// down (bubblewrap's child, a browser) loads it again.

#include "shell/gtk/process_hardening.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool is_engine_process() {
  const char* name = program_invocation_short_name;
  return std::strcmp(name, "WebKitNetworkProcess") == 0 || std::strcmp(name, "WebKitWebProcess") == 0 ||
         std::strcmp(name, "WebKitGPUProcess") == 0;
}

bool is_this_library(const char* entry, std::size_t length) {
  const std::size_t name_length = std::strlen(kelvo::shell::gtk::kEnginePreload);
  if (length < name_length || std::strncmp(entry + length - name_length, kelvo::shell::gtk::kEnginePreload,
                                           name_length) != 0) {
    return false;
  }
  return length == name_length || entry[length - name_length - 1] == '/';
}

// Keeps every other entry of LD_PRELOAD (ld.so splits it at spaces and colons).
void leave_preload() {
  const char* value = std::getenv("LD_PRELOAD");
  if (value == nullptr) return;
  char* kept = static_cast<char*>(std::calloc(std::strlen(value) + 1, 1));
  if (kept == nullptr) return;
  for (const char* entry = value; *entry != '\0';) {
    const std::size_t length = std::strcspn(entry, ": ");
    if (length > 0 && !is_this_library(entry, length)) {
      if (kept[0] != '\0') std::strcat(kept, ":");
      std::strncat(kept, entry, length);
    }
    entry += length;
    if (*entry != '\0') ++entry;
  }
  if (kept[0] == '\0') {
    unsetenv("LD_PRELOAD");
  } else {
    setenv("LD_PRELOAD", kept, 1);
  }
  std::free(kept);
}

__attribute__((constructor)) void on_load() {
  leave_preload();
  // Where the kernel refuses, the window process has said so already.
  if (is_engine_process()) (void)kelvo::shell::gtk::keep_memory_private();
}

}  // namespace
