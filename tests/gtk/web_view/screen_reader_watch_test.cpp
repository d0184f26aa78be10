// The screen-reader watch on an accessibility bus of its own, where the test plays
// the registry, with a real page: a late listener restarts the pages; a focus that
// nobody hears is announced again in the page, then the pages get one more process,
// once; a heard focus, or a listener that wants no focus events, ends the wait.

#include "shell/gtk/screen_reader_watch.h"
#include "main_loop.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvo::shell::gtk {
namespace {

constexpr char kRegistry[] = "org.a11y.atspi.Registry";
constexpr char kRegistryPath[] = "/org/a11y/atspi/registry";
constexpr char kRegistryXml[] =
    "<node><interface name='org.a11y.atspi.Registry'>"
    "<method name='GetRegisteredEvents'><arg direction='out' type='a(ss)'/></method>"
    "</interface></node>";

// A private bus with the test as its registry.
class Registry {
 public:
  Registry() {
    // A bus daemon of its own; GTestDBus would also take the display the pages need.
    const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    gint out = -1;
    g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                             &daemon_, nullptr, &out, nullptr, nullptr);
    if (out >= 0) {
      char c = 0;
      while (read(out, &c, 1) == 1 && c != '\n') address_.push_back(c);
      close(out);
    }
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kRegistryXml, nullptr);
    static const GDBusInterfaceVTable vtable{&Registry::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, kRegistryPath, node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", kRegistry, 4U), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
  }

  ~Registry() {
    if (connection_ != nullptr) g_object_unref(connection_);
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
  }

  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const std::string& address() const { return address_; }
  int queries() const { return queries_; }

  void listener_registers(const char* event) {
    events_.emplace_back(":1.99", event);
    g_dbus_connection_emit_signal(connection_, nullptr, kRegistryPath, kRegistry, "EventListenerRegistered",
                                  g_variant_new("(ss@as)", ":1.99", event, g_variant_new_strv(nullptr, 0)),
                                  nullptr);
  }

  // What the engine sends when a page's element takes focus and a listener wants it.
  void page_focus_heard() {
    g_dbus_connection_emit_signal(
        connection_, nullptr, "/org/a11y/atspi/accessible/page_button", "org.a11y.atspi.Event.Object",
        "StateChanged", g_variant_new("(siiva{sv})", "focused", 1, 0, g_variant_new_string("0"), nullptr), nullptr);
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Registry*>(data);
    ++self->queries_;
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(ss)"));
    for (const auto& [name, event] : self->events_) g_variant_builder_add(&events, "(ss)", name.c_str(), event.c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ss))", &events));
  }

  GPid daemon_ = 0;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
  std::vector<std::pair<std::string, std::string>> events_;
  int queries_ = 0;
};

// A shown page, its focus events counted by the page itself.
class Page {
 public:
  explicit Page(bool focused) {
    window_ = gtk_offscreen_window_new();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    const std::string html = std::string(
                                 "<button id=b>Get started</button><script>window.focusEvents = 0;"
                                 "b.addEventListener('focus', () => window.focusEvents++);") +
                             (focused ? "b.focus();" : "") + "document.title = 'ready';</script>";
    webkit_web_view_load_html(view_, html.c_str(), "https://vault.example/");
    spin_until([&] { return g_strcmp0(webkit_web_view_get_title(view_), "ready") == 0; });
  }
  ~Page() { gtk_widget_destroy(window_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  WebKitWebView* view() const { return view_; }

  int focus_events() {
    int count = -1;
    bool done = false;
    struct Answer {
      int* count;
      bool* done;
    } answer{&count, &done};
    webkit_web_view_evaluate_javascript(
        view_, "window.focusEvents", -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* to = static_cast<Answer*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (value != nullptr) {
            *to->count = jsc_value_to_int32(value);
            g_object_unref(value);
          }
          *to->done = true;
        },
        &answer);
    spin_until([&] { return done; });
    return count;
  }

 private:
  GtkWidget* window_;
  WebKitWebView* view_;
};

// A bounded look: the main loop runs for `ms`, whatever happens.
void run_for(guint ms) {
  bool over = false;
  const guint source = g_timeout_add(
      ms,
      +[](gpointer data) {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  spin_until([&] { return over; });
  if (!over) g_source_remove(source);
}

struct Watched {
  Registry registry;
  int restarts = 0;
  std::unique_ptr<ScreenReaderWatch> watch;

  Watched(Page& page, ScreenReaderTiming timing) {
    g_setenv("AT_SPI_BUS_ADDRESS", registry.address().c_str(), TRUE);
    watch = std::make_unique<ScreenReaderWatch>(
        [this] { ++restarts; },
        [&page](const char* script, const char* world, GCancellable* cancellable, GAsyncReadyCallback done,
                gpointer data) {
          webkit_web_view_evaluate_javascript(page.view(), script, -1, world, nullptr, cancellable, done, data);
        },
        timing);
    g_unsetenv("AT_SPI_BUS_ADDRESS");
    // Connected once it has asked what the listeners are.
    EXPECT_TRUE(spin_until([&] { return registry.queries() > 0; }));
  }
};

TEST(ScreenReaderWatch, AnUnheardFocusIsAnnouncedThenThePagesGetOneMoreProcessOnce) {
  // Each round: two announcements, 0.5 and 1.5 s after its restart, and its end at
  // 3.5 s, which leaves the first announcement's answer 3 s to come back.
  const ScreenReaderTiming timing{50, 500, 2000};
  for (const bool focused : {true, false}) {
    SCOPED_TRACE(focused ? "a focused button" : "nothing focused");
    Page page(focused);
    const int before = page.focus_events();
    Watched watched(page, timing);
    watched.registry.listener_registers("Object:StateChanged:Focused");
    ASSERT_TRUE(spin_until([&] { return watched.restarts == 1; }));
    if (focused) {
      ASSERT_TRUE(spin_until([&] { return watched.restarts == 2; })) << "no second process after an unheard focus";
      EXPECT_EQ(page.focus_events(), before + 2);
      ASSERT_TRUE(spin_until([&] { return page.focus_events() == before + 4; }));
      run_for(4000);
      EXPECT_EQ(watched.restarts, 2) << "more than one extra process";
      EXPECT_EQ(page.focus_events(), before + 4);
    } else {
      // Nothing to announce: no page is reloaded for it.
      run_for(5000);
      EXPECT_EQ(watched.restarts, 1);
      EXPECT_EQ(page.focus_events(), before);
    }
  }
}

TEST(ScreenReaderWatch, AHeardFocusOrAListenerWantingNoFocusEndsTheWait) {
  // The first announcement would come 1.5 s after a restart.
  const ScreenReaderTiming timing{50, 1500, 3000};
  Page page(true);
  const int before = page.focus_events();
  Watched watched(page, timing);
  watched.registry.listener_registers("object:children-changed");
  ASSERT_TRUE(spin_until([&] { return watched.restarts == 1; }));
  run_for(2500);
  EXPECT_EQ(page.focus_events(), before) << "announced for a listener that wants no focus events";

  watched.registry.listener_registers("object:state-changed:focused");
  ASSERT_TRUE(spin_until([&] { return watched.restarts == 2; }));
  watched.registry.page_focus_heard();
  run_for(2500);
  EXPECT_EQ(page.focus_events(), before) << "announced a focus that was heard";
  EXPECT_EQ(watched.restarts, 2);
}

}  // namespace
}  // namespace kelvo::shell::gtk
