#pragma once
// Runs the default main context until `done`, for a minute at most.

#include <glib.h>

#include <functional>

namespace kelvo::shell::gtk {

inline bool spin_until(const std::function<bool()>& done) {
  const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  return done();
}

}  // namespace kelvo::shell::gtk
