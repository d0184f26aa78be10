#pragma once
// Watches the accessibility bus for listeners (screen readers) that arrive after
// the sandboxed web process started, which that process cannot learn of, and asks
// for new web processes then.

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/shell_internal.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

namespace kelvo::shell::gtk {

// Whether a listener for `known` already makes WebKit emit the events `wanted` asks
// for: its parts are a prefix of the wanted ones ("object:" covers
// "object:state-changed:focused"), compared without case or dashes.
bool event_covers(std::string_view known, std::string_view wanted);

class ScreenReaderWatch {
 public:
  // `restart_pages` gives every page a new web process.
  explicit ScreenReaderWatch(std::function<void()> restart_pages);
  ~ScreenReaderWatch();
  ScreenReaderWatch(const ScreenReaderWatch&) = delete;
  ScreenReaderWatch& operator=(const ScreenReaderWatch&) = delete;

  // A web process is about to start: it will know the listeners registered now.
  void web_process_starting();

 private:
  void connect(const char* address);
  static void on_session_bus(GObject* source, GAsyncResult* result, gpointer data) noexcept;
  static void on_address(GObject* source, GAsyncResult* result, gpointer data) noexcept;
  static void on_connected(GObject* source, GAsyncResult* result, gpointer data) noexcept;
  static void on_registered_events(GObject* source, GAsyncResult* result, gpointer data) noexcept;
  static void on_listener_registered(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                     const gchar* interface, const gchar* signal, GVariant* parameters,
                                     gpointer data) noexcept;
  static gboolean on_settled(gpointer data) noexcept;

  std::function<void()> restart_pages_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
  guint settle_source_ = 0;
  // The events the current web processes learnt of from the registry.
  std::vector<std::string> known_;
};

}  // namespace kelvo::shell::gtk
