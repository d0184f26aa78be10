// The Wayland way of registering the shortcut, against a stand-in desktop portal on the
// private session bus (the test runs under dbus-run-session).

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/hotkey/hotkey_backend.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::shell::gtk {
namespace {

using namespace std::chrono_literals;

// The object path every signal and reply of the fake portal uses, and the root of the request and
// session paths built in on_method.
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kInterface[] = "org.freedesktop.portal.GlobalShortcuts";
// Only the methods and the property the fake answers. Signals are emitted without being declared
// here, since emitting a signal does not consult this introspection data.
constexpr char kIntrospection[] = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <property name="version" type="u" access="read"/>
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>)xml";

// Iterates the default main context without blocking until `done` returns true, sleeping 5 ms
// whenever nothing was dispatched so the wait does not spin. Returns false once `limit` has
// passed; tests pass a predicate that is always false to simply pump for a fixed time.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  return true;
}

// Turns a unique bus name into a path element: ":1.42" becomes "1_42", the form the request and
// session paths use.
std::string mangled(const gchar* sender) {
  std::string name = sender + 1;  // without the leading ':'
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

// Answers CreateSession and BindShortcuts the way xdg-desktop-portal does: a request
// path in the reply, the outcome as a Response signal on that path. It runs in a
// thread of its own, as a portal runs in a process of its own: registering asks it
// synchronously whether it offers GlobalShortcuts. Without `shortcuts` it owns the
// portal's name but offers no such interface, as GNOME's portal before version 48.
class FakePortal {
 public:
  // The loop runs on a thread-default context of its own, so the connection and name-ownership
  // callbacks created in start() are dispatched on that thread. The test thread's pumping never
  // reaches them.
  explicit FakePortal(bool shortcuts = true) : shortcuts_(shortcuts) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      start();
      g_main_loop_run(loop_);
      stop();
      g_main_context_pop_thread_default(context_);
    });
  }
  // Quitting through g_main_context_invoke queues the quit on the portal's context, so it takes
  // effect even if the thread has not yet entered g_main_loop_run. After that, stop() releases the
  // bus objects on the portal thread before join returns.
  ~FakePortal() {
    // Quit from the portal's own context, once its loop runs.
    g_main_context_invoke(context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
                          loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Sends an Activated or Deactivated signal as the portal would: session handle, shortcut id, a
  // timestamp and empty options. No destination is given, so it is broadcast.
  void emit(const char* signal, const std::string& session_handle, const char* id) {
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kPortalPath, kInterface, signal,
                                  g_variant_new("(ost@a{sv})", session_handle.c_str(), id, guint64{1234},
                                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  nullptr);
    // Flushed so the message has left the portal's connection before the test starts pumping for
    // its effect.
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }

  // Set on the portal thread by on_name_acquired and polled from the test thread, hence atomic.
  std::atomic<bool> named = false;
  // Returns a copy under the lock, because on_method writes session_ on the portal thread.
  std::string session() const {
    std::lock_guard lock(mutex_);
    return session_;
  }
  std::vector<std::string> bound() const {  // "<id> <preferred trigger>"
    std::lock_guard lock(mutex_);
    return bound_;
  }

 private:
  void start() {
    GErrorPtr error;
    // A connection of its own, not the shared session bus, gives the fake portal a unique name of
    // its own. The app under test then sees it as a separate peer, as it would a real portal
    // process.
    const GCharPtr address = GCharPtr::adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    bus_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    // Without a bus nothing is owned, `named` stays false, and the tests' wait for it times out.
    if (!bus_) return;
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Static because GDBus keeps the vtable pointer for as long as the object stays registered.
    static const GDBusInterfaceVTable vtable = {&FakePortal::on_method, &FakePortal::on_get_property, nullptr, {}};
    if (shortcuts_) {
      // Only with `shortcuts_` is the interface served. Otherwise the name is still owned below,
      // so calls reach a name that has no such object.
      registration_ = g_dbus_connection_register_object(bus_.get(), kPortalPath, node_->interfaces[0], &vtable, this,
                                                        nullptr, nullptr);
    }
    // Owning the well-known name last means on_name_acquired, and so `named`, comes after the
    // object is already registered.
    owner_ = g_bus_own_name_on_connection(bus_.get(), "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          &FakePortal::on_name_acquired, nullptr, this, nullptr);
  }
  void stop() {
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    bus_ = {};
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                                   gpointer) {
    // Answers any property read, which in practice is only "version", with 1.
    return g_variant_new_uint32(1);
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) { static_cast<FakePortal*>(data)->named = true; }

  static void on_method(GDBusConnection* bus, const gchar* sender, const gchar* /*path*/, const gchar* /*interface*/,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    // Both methods take the options dictionary as their last argument, so one lookup serves
    // CreateSession and BindShortcuts.
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    // Defaults for when the caller sends no handle_token. With sender ":1.7" and token "t", the
    // request path is /org/freedesktop/portal/desktop/request/1_7/t.
    const gchar* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    const std::string request = std::string(kPortalPath) + "/request/" + mangled(sender) + "/" + token;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // Any method other than CreateSession is treated as BindShortcuts, since those are the only
    // two the introspection declares.
    if (std::string_view(method) == "CreateSession") {
      const gchar* session_token = "s";
      g_variant_lookup(options, "session_handle_token", "&s", &session_token);
      std::lock_guard lock(self->mutex_);
      // Recorded so the test can address Activated signals to exactly the session the backend
      // asked for.
      self->session_ = std::string(kPortalPath) + "/session/" + mangled(sender) + "/" + session_token;
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(self->session_.c_str()));
    } else {
      GVariantIter* shortcuts = nullptr;
      g_variant_get_child(parameters, 1, "a(sa{sv})", &shortcuts);
      const gchar* id = nullptr;
      GVariantIter* properties = nullptr;
      // Each shortcut is an id with a property dictionary. Only entries carrying preferred_trigger
      // are recorded, as "<id> <trigger>".
      while (g_variant_iter_loop(shortcuts, "(&sa{sv})", &id, &properties)) {
        const gchar* trigger = "";
        GVariant* value = nullptr;
        const gchar* key = nullptr;
        while (g_variant_iter_loop(properties, "{&sv}", &key, &value)) {
          if (std::string_view(key) == "preferred_trigger") trigger = g_variant_get_string(value, nullptr);
          if (std::string_view(key) == "preferred_trigger") {
            std::lock_guard lock(self->mutex_);
            self->bound_.push_back(std::string(id) + " " + trigger);
          }
        }
      }
      g_variant_iter_free(shortcuts);
    }
    g_variant_unref(options);
    // The reply carrying the request path goes out before the Response signal on that path, the
    // order a client expects when it subscribes on the returned handle.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    // Response code 0 means success. The signal goes only to the caller, carrying session_handle
    // for CreateSession and an empty dictionary for BindShortcuts.
    g_dbus_connection_emit_signal(bus, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", 0U, &results), nullptr);
  }

  const bool shortcuts_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string session_;
  std::vector<std::string> bound_;
  GObjectPtr<GDBusConnection> bus_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

TEST(PortalHotkey, BindsTheShortcutAndFollowsItsSession) {
  testing::internal::CaptureStderr();
  FakePortal portal;
  // Registration asks the portal synchronously whether it exists, so the name must be owned first.
  ASSERT_TRUE(pump_until([&] { return portal.named.load(); }));

  std::vector<bool> events;
  auto hotkey = register_portal_hotkey([&](bool pressed) { events.push_back(pressed); });
  ASSERT_TRUE(hotkey.ok()) << hotkey.error();
  // Binding completes asynchronously through CreateSession and BindShortcuts, so the test pumps
  // until the trigger is recorded.
  ASSERT_TRUE(pump_until([&] { return !portal.bound().empty(); }));
  EXPECT_EQ(portal.bound(), (std::vector<std::string>{"quick-search LOGO+SHIFT+space"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a working portal needs no advice";

  portal.emit("Activated", portal.session(), "quick-search");
  portal.emit("Activated", portal.session(), "quick-search");  // a repeat is not a second press
  portal.emit("Deactivated", portal.session(), "quick-search");
  // Three signals yield exactly two events: the repeated Activated is dropped while the key is
  // already down.
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (std::vector<bool>{true, false}));

  // Another session's or another shortcut's signals are not ours.
  events.clear();
  portal.emit("Activated", portal.session() + "x", "quick-search");
  portal.emit("Activated", portal.session(), "other");
  // There is nothing to wait for, so the loop is pumped for a fixed 300 ms to give stray signals a
  // chance to arrive.
  pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(events.empty());

  // Nothing reaches a handler after the object is gone.
  hotkey.value().reset();
  portal.emit("Activated", portal.session(), "quick-search");
  pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(events.empty());
}

// A portal that offers no GlobalShortcuts registers nothing: the app learns at
// once that the key is not bound. The portal's name is owned, but not the interface.
TEST(PortalHotkey, APortalWithoutGlobalShortcutsRegistersNothing) {
  testing::internal::CaptureStderr();
  // The name is owned but the interface is not served, which the backend must recognise as having
  // no GlobalShortcuts.
  FakePortal portal(false);
  ASSERT_TRUE(pump_until([&] { return portal.named.load(); }));
  auto hotkey = register_portal_hotkey([](bool) {});
  EXPECT_FALSE(hotkey.ok());
  const std::string said = testing::internal::GetCapturedStderr();
  // This is the first test in the process to fail registration, so the advice to bind the command
  // must appear here.
  EXPECT_NE(said.find("bind the command"), std::string::npos) << said;
}

// Runs after the tests above: the advice is given once per process, and here it was
// given already.
TEST(PortalHotkey, NoPortalRegistersNothingAndAdvisesBindingTheCommandOnce) {
  testing::internal::CaptureStderr();
  std::vector<bool> events;
  // Both earlier portals are gone by now, so no process owns the portal name.
  auto hotkey = register_portal_hotkey([&](bool pressed) { events.push_back(pressed); });
  EXPECT_FALSE(hotkey.ok());
  auto again = register_portal_hotkey([&](bool pressed) { events.push_back(pressed); });
  EXPECT_FALSE(again.ok());
  pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(events.empty());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("bind the command"), std::string::npos) << "said again: " << said;
}

}  // namespace
}  // namespace kelvo::shell::gtk
