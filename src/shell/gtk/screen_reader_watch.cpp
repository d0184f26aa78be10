// Screen readers that start after the page's web process. In the sandbox, WebKit
// reaches the accessibility bus through xdg-dbus-proxy with a broadcast rule that
// names the bus name "org.a11y.atspi.Registry.EventListenerRegistered" instead of the
// registry, so the registry's "a listener arrived" signal never reaches the web
// process; WebKit emits only the events it learnt of when the process started, and
// a screen reader started later hears nothing from the page. This process is
// outside the sandbox and sees that signal: when a listener asks for events the
// current web process cannot know of, the shell gives the page a new web process,
// which asks the registry for every listener as it starts.
//
// That process learns of the listeners only when the registry answers, and the
// page may focus its first control before then: the screen reader would not hear
// where it is. After a restart the shell listens for a focus event on the bus and,
// while none comes, makes the pages announce their focus again, waiting longer each
// time. A page whose announced focus is still unheard gets one more web process.

#include "shell/gtk/screen_reader_watch.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace kelvo::shell::gtk {
namespace {

constexpr char kRegistry[] = "org.a11y.atspi.Registry";
constexpr char kRegistryPath[] = "/org/a11y/atspi/registry";
constexpr char kFocusedEvent[] = "object:state-changed:focused";
// Focus leaves the focused element and comes back, which the engine reports as a
// focus event; the page sees what a window switch would give it. In a world of its
// own, out of the page's reach.
constexpr char kAnnounceWorld[] = "kelvo-focus-announcement";
constexpr char kAnnounceScript[] = R"JS((() => {
  const focused = document.activeElement;
  if (!focused || focused === document.body || focused === document.documentElement) return false;
  focused.blur();
  focused.focus({preventScroll: true});
  return true;
})();)JS";

// "Object:StateChanged:Focused" and "object:state-changed:focused" alike, split at ':'.
std::vector<std::string> event_parts(std::string_view event) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : event) {
    if (c == ':') {
      parts.push_back(std::move(part));
      part.clear();
    } else if (c != '-') {
      part.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

}  // namespace

bool event_covers(std::string_view known, std::string_view wanted) {
  const std::vector<std::string> prefix = event_parts(known);
  const std::vector<std::string> parts = event_parts(wanted);
  if (prefix.size() > parts.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), parts.begin());
}

ScreenReaderWatch::ScreenReaderWatch(std::function<void()> restart_pages, RunInPages run_in_pages,
                                     ScreenReaderTiming timing)
    : restart_pages_(std::move(restart_pages)),
      run_in_pages_(std::move(run_in_pages)),
      timing_(timing),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
  const char* address = g_getenv("AT_SPI_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') {
    connect(address);
    return;
  }
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), &ScreenReaderWatch::on_session_bus, this);
}

ScreenReaderWatch::~ScreenReaderWatch() {
  g_cancellable_cancel(cancellable_.get());
  if (settle_source_ != 0) g_source_remove(settle_source_);
  stop_awaiting_focus();
  if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void ScreenReaderWatch::on_session_bus(GObject*, GAsyncResult* result, gpointer data) noexcept {
  GErrorPtr error;
  GObjectPtr<GDBusConnection> session = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  if (!session) return;  // cancelled, or no session bus: no accessibility bus either
  auto* self = static_cast<ScreenReaderWatch*>(data);
  g_dbus_connection_call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                         G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable_.get(),
                         &ScreenReaderWatch::on_address, self);
}

void ScreenReaderWatch::on_address(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  GErrorPtr error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (reply == nullptr) return;
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  const std::string copy = address != nullptr ? address : "";
  g_variant_unref(reply);
  if (!copy.empty()) static_cast<ScreenReaderWatch*>(data)->connect(copy.c_str());
}

void ScreenReaderWatch::connect(const char* address) {
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable_.get(), &ScreenReaderWatch::on_connected, this);
}

void ScreenReaderWatch::on_connected(GObject*, GAsyncResult* result, gpointer data) noexcept {
  GErrorPtr error;
  GObjectPtr<GDBusConnection> bus =
      GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_finish(result, error.out()));
  if (!bus) return;
  auto* self = static_cast<ScreenReaderWatch*>(data);
  self->bus_ = std::move(bus);
  self->subscription_ = g_dbus_connection_signal_subscribe(
      self->bus_.get(), kRegistry, kRegistry, "EventListenerRegistered", kRegistryPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &ScreenReaderWatch::on_listener_registered, self, nullptr);
  self->web_process_starting();
}

void ScreenReaderWatch::web_process_starting() {
  if (!bus_) return;
  // What the new process is about to read from the registry itself.
  g_dbus_connection_call(bus_.get(), kRegistry, kRegistryPath, kRegistry, "GetRegisteredEvents", nullptr,
                         G_VARIANT_TYPE("(a(ss))"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_.get(),
                         &ScreenReaderWatch::on_registered_events, this);
}

void ScreenReaderWatch::on_registered_events(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  GErrorPtr error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (reply == nullptr) return;
  auto* self = static_cast<ScreenReaderWatch*>(data);
  guarded([&] {
    std::vector<std::string> known;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(ss))", &iter);
    const gchar* name = nullptr;
    const gchar* event = nullptr;
    while (g_variant_iter_loop(iter, "(&s&s)", &name, &event)) known.emplace_back(event);
    g_variant_iter_free(iter);
    self->known_ = std::move(known);
  });
  g_variant_unref(reply);
}

void ScreenReaderWatch::on_listener_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                               const gchar*, GVariant* parameters, gpointer data) noexcept {
  auto* self = static_cast<ScreenReaderWatch*>(data);
  guarded([&] {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssas)"))) return;
    const gchar* event = nullptr;
    g_variant_get(parameters, "(&s&s@as)", nullptr, &event, nullptr);
    const std::string wanted = event != nullptr ? event : "";
    const bool covered = std::any_of(self->known_.begin(), self->known_.end(),
                                     [&](const std::string& known) { return event_covers(known, wanted); });
    if (covered) return;
    self->known_.push_back(wanted);
    if (self->settle_source_ != 0) g_source_remove(self->settle_source_);
    self->settle_source_ = g_timeout_add(self->timing_.settle_ms, &ScreenReaderWatch::on_settled, self);
  });
}

gboolean ScreenReaderWatch::on_settled(gpointer data) noexcept {
  auto* self = static_cast<ScreenReaderWatch*>(data);
  self->settle_source_ = 0;
  std::fputs("Kelvo: a screen reader started; the page is loaded again so that it can be heard.\n", stderr);
  guarded([&] {
    self->restarted_unheard_ = false;
    self->restart();
  });
  return G_SOURCE_REMOVE;
}

void ScreenReaderWatch::restart() {
  restart_pages_();
  await_focus();
}

void ScreenReaderWatch::await_focus() {
  stop_awaiting_focus();
  // Only a listener for focus events makes the pages emit them.
  const bool wanted = std::any_of(known_.begin(), known_.end(),
                                  [](const std::string& known) { return event_covers(known, kFocusedEvent); });
  if (!bus_ || !wanted) return;
  focus_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), nullptr, "org.a11y.atspi.Event.Object", "StateChanged", nullptr, "focused",
      G_DBUS_SIGNAL_FLAGS_NONE, &ScreenReaderWatch::on_focus, this, nullptr);
  focus_announced_ = false;
  focus_wait_ms_ = timing_.first_focus_wait_ms;
  focus_source_ = g_timeout_add(focus_wait_ms_, &ScreenReaderWatch::on_focus_unheard, this);
}

void ScreenReaderWatch::stop_awaiting_focus() {
  if (focus_source_ != 0) g_source_remove(focus_source_);
  focus_source_ = 0;
  if (bus_ && focus_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), focus_subscription_);
  focus_subscription_ = 0;
}

void ScreenReaderWatch::on_focus(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) noexcept {
  auto* self = static_cast<ScreenReaderWatch*>(data);
  guarded([&] {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(siiva{sv})"))) return;
    gint32 gained = 0;
    g_variant_get_child(parameters, 1, "i", &gained);
    if (gained != 0) self->stop_awaiting_focus();
  });
}

gboolean ScreenReaderWatch::on_focus_unheard(gpointer data) noexcept {
  auto* self = static_cast<ScreenReaderWatch*>(data);
  self->focus_source_ = 0;
  guarded([&] {
    if (self->focus_wait_ms_ < self->timing_.last_focus_wait_ms) {
      self->run_in_pages_(kAnnounceScript, kAnnounceWorld, self->cancellable_.get(),
                          &ScreenReaderWatch::on_focus_announced, self);
      self->focus_wait_ms_ *= 2;
      self->focus_source_ = g_timeout_add(self->focus_wait_ms_, &ScreenReaderWatch::on_focus_unheard, self);
      return;
    }
    self->stop_awaiting_focus();
    // The new process did not learn of the listener either: once more, then no more.
    if (!self->focus_announced_ || self->restarted_unheard_) return;
    self->restarted_unheard_ = true;
    std::fputs("Kelvo: the screen reader did not hear the page; it is loaded again.\n", stderr);
    self->restart();
  });
  return G_SOURCE_REMOVE;
}

void ScreenReaderWatch::on_focus_announced(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  GErrorPtr error;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out());
  if (value == nullptr) return;  // cancelled with the watch, or the page went away
  const bool announced = jsc_value_is_boolean(value) != FALSE && jsc_value_to_boolean(value) != FALSE;
  g_object_unref(value);
  if (announced) static_cast<ScreenReaderWatch*>(data)->focus_announced_ = true;
}

}  // namespace kelvo::shell::gtk
