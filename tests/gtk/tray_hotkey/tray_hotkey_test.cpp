// The tray icon and the quick-search shortcut against a real X server. Run under
// dbus-run-session and xvfb-run: there is no StatusNotifier host, so the tray also
// shows that start-up survives without one.

#include "app/menu.h"
#include "bridge/assets/packaged_config.h"
#include "shell/gtk/hotkey/hotkey.h"
#include "shell/gtk/tray/tray.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace kelvo::shell::gtk {
namespace {

using namespace std::chrono_literals;

// Runs the main loop until `done` holds or the time is up (a deadline for a loaded
// machine running the sanitized build, not a measure of speed).
template <typename Predicate>
bool pump_until(Predicate done, std::chrono::milliseconds limit = 30000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  return true;
}

void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

void xdotool(std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string program = KELVO_XDOTOOL;
  argv.push_back(program.data());
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  gint status = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &status,
                           &error))
      << (error != nullptr ? error->message : "");
  ASSERT_EQ(status, 0);
}

// Another X client, as a desktop that has taken the combination would be.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  // True when the server granted the grab of Space with these modifiers.
  bool grab_space(unsigned modifiers) {
    failed_ = false;
    XErrorHandler previous = XSetErrorHandler(&OtherClient::on_error);
    XGrabKey(display_, XKeysymToKeycode(display_, XK_space), modifiers, DefaultRootWindow(display_), False,
             GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return !failed_;
  }

 private:
  static int on_error(Display* /*display*/, XErrorEvent* /*event*/) {
    failed_ = true;
    return 0;
  }
  static inline bool failed_ = false;
  Display* display_;
};

const std::string kAppId(bridge::packaged_config().identity.identifier);

// The app's tray as start-up describes it, with the packaged icon.
TrayOptions app_tray(std::function<void(std::string_view)> on_activate) {
  const auto& icon = bridge::packaged_config().default_window_icon;
  TrayOptions options{std::string(app::kTrayIconId), std::string(app::kTrayTooltip),
                Icon{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba},
                {app::tray_menu().begin(), app::tray_menu().end()}, std::move(on_activate)};
  return options;
}

TEST(Tray, RendersTheMenuAndActivatesThroughIt) {
  std::vector<std::string> log;
  auto tray = Tray::create(app_tray([&](std::string_view id) { log.emplace_back(id); }), kAppId);
  ASSERT_TRUE(tray.ok()) << tray.error();

  // The rendered menu, top to bottom.
  GList* children = gtk_container_get_children(GTK_CONTAINER(tray.value()->gtk_menu_for_testing()));
  std::vector<std::string> rendered;
  for (GList* child = children; child != nullptr; child = child->next) {
    auto* widget = GTK_WIDGET(child->data);
    EXPECT_TRUE(gtk_widget_get_visible(widget));
    EXPECT_TRUE(gtk_widget_get_sensitive(widget));
    rendered.emplace_back(GTK_IS_SEPARATOR_MENU_ITEM(widget) ? "---" : gtk_menu_item_get_label(GTK_MENU_ITEM(widget)));
  }
  g_list_free(children);
  EXPECT_EQ(rendered, (std::vector<std::string>{"Open Kelvo", "Lock Kelvo", "---", "Run setup again\u2026", "---",
                                                "Quit Kelvo"}));

  // The icon is the packaged one, in colour.
  const auto icon_file = tray.value()->icon_file();
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon_file.c_str(), &error);
  ASSERT_NE(pixbuf, nullptr) << (error != nullptr ? error->message : "");
  const auto& packaged = bridge::packaged_config().default_window_icon;
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  bool same = true;
  for (std::size_t row = 0; row < 32; ++row) {
    same = same && std::memcmp(pixels + row * stride, packaged.rgba.data() + row * 32 * 4, 32 * 4) == 0;
  }
  EXPECT_TRUE(same) << "the PNG differs from the packaged icon";
  g_object_unref(pixbuf);

  for (const char* id : {"lock", "open", "setup", "quit"}) EXPECT_TRUE(tray.value()->activate_for_testing(id)) << id;
  EXPECT_FALSE(tray.value()->activate_for_testing("missing"));
  EXPECT_EQ(log, (std::vector<std::string>{"lock", "open", "setup", "quit"}));

  // One stable place in the app's cache folder, the user's alone, replaced (not
  // added to) at every start and kept when the tray goes.
  const std::filesystem::path cache = g_get_user_cache_dir();
  EXPECT_EQ(icon_file.parent_path(), cache / bridge::packaged_config().identity.identifier / "tray");
  EXPECT_EQ(std::filesystem::status(icon_file.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  tray.value().reset();
  EXPECT_TRUE(std::filesystem::exists(icon_file));
  auto again = Tray::create(app_tray([](std::string_view) {}), kAppId);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value()->icon_file(), icon_file);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(icon_file.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"kelvo-tray.png"});
}

// A StatusNotifier watcher on the session bus, as a desktop with a tray runs one:
// it says whether a host is registered and records the items that register.
class FakeWatcher {
 public:
  FakeWatcher() {
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeWatcher::on_call, &FakeWatcher::on_get, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
  }
  ~FakeWatcher() {
    leave();
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_node_info_unref(node_);
    g_object_unref(connection_);
  }
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  void set_host(bool registered) {
    host = registered;
    g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                  nullptr, nullptr);
  }
  void leave() {
    if (owner_ != 0) g_bus_unown_name(owner_);
    owner_ = 0;
  }

  bool host = false;
  std::vector<std::string> items;

 private:
  static constexpr char kIntrospection[] =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<signal name='StatusNotifierHostRegistered'/><signal name='StatusNotifierHostUnregistered'/>"
      "</interface></node>";

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    const gchar* item = nullptr;
    g_variant_get(parameters, "(&s)", &item);
    static_cast<FakeWatcher*>(data)->items.push_back(std::string(sender) + " " + method + " " + item);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError**, gpointer data) {
    if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_boolean(static_cast<FakeWatcher*>(data)->host ? TRUE : FALSE);
  }

  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

// The XEmbed icon the tray library would fall back to: a GtkTrayIcon toplevel.
bool has_fallback_icon() {
  GList* toplevels = gtk_window_list_toplevels();
  bool found = false;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    found = found || std::strcmp(G_OBJECT_TYPE_NAME(item->data), "GtkTrayIcon") == 0;
  }
  g_list_free(toplevels);
  return found;
}

TEST(Tray, WithoutAHostNoFallbackIconAndAHostIsFollowedAsItComesAndGoes) {
  TrayHostWatch watch;
  auto tray = Tray::create(app_tray([](std::string_view) {}), kAppId);
  ASSERT_TRUE(tray.ok()) << tray.error();
  // Well past the library's fallback delay.
  pump_for(1500ms);
  EXPECT_FALSE(watch.has_host());
  EXPECT_FALSE(has_fallback_icon());

  // A watcher without a host: still nothing shows the icon.
  FakeWatcher watcher;
  ASSERT_TRUE(pump_until([&] { return !watcher.items.empty(); })) << "the item never registered with the watcher";
  EXPECT_NE(watcher.items[0].find(" RegisterStatusNotifierItem /org/ayatana/NotificationItem/kelvo"),
            std::string::npos)
      << watcher.items[0];
  pump_for(300ms);
  EXPECT_FALSE(watch.has_host());

  watcher.set_host(true);
  EXPECT_TRUE(pump_until([&] { return watch.has_host(); }));
  watcher.set_host(false);
  EXPECT_TRUE(pump_until([&] { return !watch.has_host(); }));
  watcher.set_host(true);
  ASSERT_TRUE(pump_until([&] { return watch.has_host(); }));
  // The watcher goes away with the desktop's panel: no host, and still no fallback.
  watcher.leave();
  EXPECT_TRUE(pump_until([&] { return !watch.has_host(); }));
  pump_for(500ms);
  EXPECT_FALSE(has_fallback_icon());
}

TEST(Hotkey, OnePressAndOneReleasePerStroke) {
  std::vector<bool> events;
  auto hotkey = GlobalHotkey::register_quick_search([&](bool pressed) { events.push_back(pressed); });
  ASSERT_TRUE(hotkey.ok()) << hotkey.error();

  xdotool({"key", "super+shift+space"});
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; })) << events.size();
  EXPECT_EQ(events, (std::vector<bool>{true, false}));
  EXPECT_NE(hotkey.value()->event_time(), 0U);

  // Held past the auto-repeat delay: still one press.
  events.clear();
  xdotool({"keydown", "super+shift+space"});
  pump_for(1200ms);
  xdotool({"keyup", "space"});
  xdotool({"keyup", "super+shift"});
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; })) << events.size();
  // A stroke after it: the X server delivers its events after any repeat of the held one.
  xdotool({"key", "super+shift+space"});
  ASSERT_TRUE(pump_until([&] { return events.size() >= 4; })) << events.size();
  EXPECT_EQ(events, (std::vector<bool>{true, false, true, false}));

  // Num Lock and Caps Lock on: the same.
  events.clear();
  xdotool({"key", "Num_Lock", "Caps_Lock"});
  xdotool({"key", "super+shift+space"});
  xdotool({"key", "Num_Lock", "Caps_Lock"});
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; })) << events.size();
  EXPECT_EQ(events, (std::vector<bool>{true, false}));

  // Other combinations of Space are not the shortcut.
  events.clear();
  xdotool({"key", "shift+space", "super+space", "ctrl+super+shift+space", "space"});
  // Then the shortcut itself, whose two events come after any the others gave.
  xdotool({"key", "super+shift+space"});
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; })) << events.size();
  EXPECT_EQ(events, (std::vector<bool>{true, false}));

  // Gone with the object: another client may take it.
  hotkey.value().reset();
  OtherClient other;
  EXPECT_TRUE(other.grab_space(Mod4Mask | ShiftMask));
}

TEST(Hotkey, TakenCombinationIsAFailureNotACrash) {
  auto other = std::make_unique<OtherClient>();
  ASSERT_TRUE(other->grab_space(Mod4Mask | ShiftMask));

  int calls = 0;
  auto hotkey = GlobalHotkey::register_quick_search([&](bool) { ++calls; });
  EXPECT_FALSE(hotkey.ok());
  // A round trip: an X error from the grabs arrives by its end, and would end the process.
  gdk_display_sync(gdk_display_get_default());

  // The lock-key variants it did get were given back.
  auto third = std::make_unique<OtherClient>();
  EXPECT_TRUE(third->grab_space(Mod4Mask | ShiftMask | LockMask));

  // The tray still starts beside a failed shortcut.
  auto tray = Tray::create(app_tray([](std::string_view) {}), kAppId);
  EXPECT_TRUE(tray.ok());

  // Any one variant held elsewhere is enough to fail; once all are free it registers.
  other.reset();
  EXPECT_FALSE(GlobalHotkey::register_quick_search([&](bool) { ++calls; }).ok());
  third.reset();
  auto again = GlobalHotkey::register_quick_search([&](bool) { ++calls; });
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kelvo::shell::gtk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
