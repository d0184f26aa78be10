// The window process paints with cairo only: hardware acceleration is off, so the
// web process renders and hands bitmaps over. Yet GDK probes GLX when it opens the
// display, and the engine opens an EGL display when its context is made; each loads
// the Mesa driver and its LLVM, measured at about 20 MiB of this process, for nothing.
// Both probes are turned away here, and the variables are put back before any child
// starts: the web process needs its EGL display, and the programs that open links
// must see the user's own environment.

#include "shell/gtk/shell_internal.h"

#include <cstdlib>

namespace kelvo::shell::gtk {
namespace {

constexpr const char* kGdkGl = "GDK_GL";
// glvnd's list of EGL vendor files: /dev/null describes none, so EGL finds no display.
constexpr const char* kEglVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";

// A variable the user set is theirs: left as it is.
bool set_if_unset(const char* name, const char* value) {
  return std::getenv(name) == nullptr && setenv(name, value, 0) == 0;
}

}  // namespace

GlProbesOff::GlProbesOff()
    : gdk_(set_if_unset(kGdkGl, "disable")), egl_(set_if_unset(kEglVendors, "/dev/null")) {}

GlProbesOff::~GlProbesOff() {
  // GLib's threads run by now. glibc's unsetenv moves entries within the array and
  // frees nothing, so one of them reading the environment meanwhile cannot touch
  // freed memory.
  if (egl_) unsetenv(kEglVendors);
  if (gdk_) unsetenv(kGdkGl);
}

}  // namespace kelvo::shell::gtk
