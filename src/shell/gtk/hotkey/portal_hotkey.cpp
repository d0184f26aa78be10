#include "shell/gtk/hotkey/hotkey_backend.h"

#include "shell/gtk/glib_ptr.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace kelvo::shell::gtk {
namespace {

constexpr char kPortalBus[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr char kShortcutId[] = "quick-search";
constexpr int kPortalProbeTimeoutMs = 2000;

// The portal asks the desktop to bind the shortcut, and the user may be asked to
// confirm, so everything after the first request is asynchronous. A refusal leaves
// the application without the shortcut, as a taken X11 grab does.
class PortalHotkey final : public GlobalHotkey::Backend {
 public:
  PortalHotkey(GObjectPtr<GDBusConnection> bus, GlobalHotkey::Handler handler)
      : Backend(std::move(handler)), bus_(std::move(bus)), cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

  ~PortalHotkey() override {
    g_cancellable_cancel(cancellable_.get());
    unsubscribe(response_subscription_);
    unsubscribe(activated_subscription_);
    unsubscribe(deactivated_subscription_);
    if (!session_handle_.empty()) {
      g_dbus_connection_call(bus_.get(), kPortalBus, session_handle_.c_str(), "org.freedesktop.portal.Session", "Close",
                             nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    // Pending replies hold a weak reference to this object through alive_.
    *alive_ = nullptr;
  }
  PortalHotkey(const PortalHotkey&) = delete;
  PortalHotkey& operator=(const PortalHotkey&) = delete;

  void start() {
    activated_subscription_ = subscribe_shortcut_signal("Activated");
    deactivated_subscription_ = subscribe_shortcut_signal("Deactivated");

    const std::string token = "kelvo_create";
    wait_for_response(token, &PortalHotkey::on_session_created);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("kelvo"));
    call("CreateSession", g_variant_new("(a{sv})", &options));
  }

 private:
  using ResponseStep = void (PortalHotkey::*)(guint32 response, GVariant* results);

  // The path of the Request object the portal will answer on, known before the call
  // so that the answer cannot arrive before the subscription.
  std::string request_path(const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(bus_.get());
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
  }

  void wait_for_response(const std::string& token, ResponseStep step) {
    unsubscribe(response_subscription_);
    next_step_ = step;
    response_subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalBus, kRequestInterface, "Response", request_path(token).c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotkey::on_response, this, nullptr);
  }

  guint subscribe_shortcut_signal(const char* name) {
    return g_dbus_connection_signal_subscribe(bus_.get(), kPortalBus, kShortcutsInterface, name, kPortalPath, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotkey::on_shortcut_signal, this, nullptr);
  }

  void unsubscribe(guint& subscription) {
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
    subscription = 0;
  }

  void call(const char* method, GVariant* parameters) {
    g_dbus_connection_call(bus_.get(), kPortalBus, kPortalPath, kShortcutsInterface, method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), &PortalHotkey::on_call_done,
                           new std::weak_ptr<PortalHotkey*>(alive_));
  }

  // The method reply only names the request; its outcome comes as Response. A failed
  // call (no portal, no GlobalShortcuts) ends the attempt.
  static void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<PortalHotkey*>> weak(static_cast<std::weak_ptr<PortalHotkey*>*>(data));
    GErrorPtr error;
    // A full reference to the reply, or nothing on error.
    const GVariantPtr reply =
        GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    auto alive = weak->lock();
    if (!alive || *alive == nullptr) return;
    if (!error) return;
    (*alive)->unsubscribe((*alive)->response_subscription_);
    // No portal, or one without GlobalShortcuts: the desktop offers no way at all.
    if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) advise_binding_the_command();
  }

  static void on_response(GDBusConnection* /*bus*/, const gchar* /*sender*/, const gchar* /*path*/,
                          const gchar* /*interface*/, const gchar* /*signal*/, GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalHotkey*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 response = 0;
    GVariant* raw_results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &raw_results);
    const GVariantPtr results = GVariantPtr::adopt(raw_results);  // "@" hands over a full reference
    const ResponseStep step = self->next_step_;
    self->unsubscribe(self->response_subscription_);
    if (step != nullptr) (self->*step)(response, results.get());
  }

  void on_session_created(guint32 response, GVariant* results) {
    if (response != 0) return;
    // A string in the interface's description; some portals send an object path.
    const gchar* handle = nullptr;
    const bool found = g_variant_lookup(results, "session_handle", "&s", &handle) ||
                       g_variant_lookup(results, "session_handle", "&o", &handle);
    if (!found || handle == nullptr) return;
    session_handle_ = handle;

    const std::string token = "kelvo_bind";
    wait_for_response(token, &PortalHotkey::on_bound);
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string("Quick search"));
    g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string("LOGO+SHIFT+space"));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &shortcut);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    call("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session_handle_.c_str(), &shortcuts, "", &options));
  }

  void on_bound(guint32 /*response*/, GVariant* /*results*/) {
    // Nothing to do either way: a refused binding simply never fires.
  }

  static void on_shortcut_signal(GDBusConnection* /*bus*/, const gchar* /*sender*/, const gchar* /*path*/,
                                 const gchar* /*interface*/, const gchar* signal, GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalHotkey*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    guint64 timestamp = 0;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, nullptr);
    if (self->session_handle_ != session || std::string_view(id) != kShortcutId) return;
    // Portal timestamps are not X server times; presenting with them would not help.
    self->deliver(std::string_view(signal) == "Activated", 0);
  }

  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancellable_;
  std::shared_ptr<PortalHotkey*> alive_ = std::make_shared<PortalHotkey*>(this);
  std::string session_handle_;
  guint response_subscription_ = 0;
  guint activated_subscription_ = 0;
  guint deactivated_subscription_ = 0;
  ResponseStep next_step_ = nullptr;
};

}  // namespace

BackendResult register_portal_hotkey(GlobalHotkey::Handler handler) {
  GErrorPtr error;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    advise_binding_the_command();
    return Error{"No session bus: " + error.message()};
  }
  // Asked before anything else, so that registering reports whether this desktop
  // binds shortcuts at all (headless mutter and most Wayland desktops have no such
  // portal). Bounded: a portal that does not answer counts as none.
  const GVariantPtr version = GVariantPtr::adopt(g_dbus_connection_call_sync(
      bus.get(), kPortalBus, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kPortalProbeTimeoutMs, nullptr, error.out()));
  if (!version) {
    advise_binding_the_command();
    return Error{"No GlobalShortcuts portal: " + error.message()};
  }
  auto hotkey = std::make_unique<PortalHotkey>(std::move(bus), std::move(handler));
  hotkey->start();
  return std::unique_ptr<GlobalHotkey::Backend>(std::move(hotkey));
}

}  // namespace kelvo::shell::gtk
