#pragma once
// Keeps a Kelvo process's memory to itself: no other program of the same user may
// read it through /proc or attach to it, and a crash writes no core file. Shared by
// the window process, the web extension and the engine preload, so header-only and
// free of GTK.

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace kelvo::shell::gtk {

// The file name of the library preloaded into the engine's own processes.
inline constexpr char kEnginePreload[] = "libkelvo_engine_preload.so";

// Null when done, otherwise what the kernel refused.
inline const char* keep_memory_private() noexcept {
  const rlimit no_core{0, 0};
  if (setrlimit(RLIMIT_CORE, &no_core) != 0) return std::strerror(errno);
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return std::strerror(errno);
  return nullptr;
}

// The window process: says once on standard error where the kernel refuses, and puts
// the engine preload in the environment its network process inherits. Call first in
// main, before any thread starts.
void harden_window_process() noexcept;

}  // namespace kelvo::shell::gtk
