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

struct ScreenReaderTiming {
  guint settle_ms = 400;  // a screen reader registers one event after another
  guint first_focus_wait_ms = 1500;
  guint last_focus_wait_ms = 6000;
};

class ScreenReaderWatch {
 public:
  // Runs a script in every page shown, each finishing with `done(view, result, data)`.
  using RunInPages = std::function<void(const char* script, const char* world, GCancellable* cancellable,
                                        GAsyncReadyCallback done, gpointer data)>;
  // `restart_pages` gives every page a new web process.
  ScreenReaderWatch(std::function<void()> restart_pages, RunInPages run_in_pages,
                    ScreenReaderTiming timing = {});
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
  void restart();
  void await_focus();
  void stop_awaiting_focus();
  static void on_focus(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                       const gchar* signal, GVariant* parameters, gpointer data) noexcept;
  static gboolean on_focus_unheard(gpointer data) noexcept;
  static void on_focus_announced(GObject* view, GAsyncResult* result, gpointer data) noexcept;

  std::function<void()> restart_pages_;
  RunInPages run_in_pages_;
  ScreenReaderTiming timing_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
  guint settle_source_ = 0;
  // After a restart, until a focus event is heard on the bus.
  guint focus_subscription_ = 0;
  guint focus_source_ = 0;
  guint focus_wait_ms_ = 0;
  bool focus_announced_ = false;  // a page had a focused element to announce
  bool restarted_unheard_ = false;
  // The events the current web processes learnt of from the registry.
  std::vector<std::string> known_;
};

}  // namespace kelvo::shell::gtk
