#include "shell/gtk/tray/tray.h"

#include "base/files.h"
#include "shell/gtk/glib_ptr.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::shell::gtk {
namespace {

constexpr char kIconName[] = "kelvo-tray";

// The indicator without its XEmbed fallback. Where no StatusNotifier host runs, the
// library would otherwise make a GtkStatusIcon after a few seconds; that deprecated
// path was seen to crash the app there, and it shows nothing on the desktops that
// lack a host (GNOME) anyway.
// The item stays registered on the bus, and the library registers it with a watcher
// that appears later.
void quiet_indicator_class_init(gpointer klass, gpointer /*data*/) {
  auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
  indicator_class->fallback = nullptr;
  indicator_class->unfallback = nullptr;
}

GType quiet_indicator_type() {
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "KelvoQuietIndicator", sizeof(AppIndicatorClass), quiet_indicator_class_init,
      sizeof(AppIndicator), nullptr, GTypeFlags{});
  return type;
}

// One folder for the icon image, the same at every start, that only the user can
// write to (the indicator host reads the image by path).
Result<std::filesystem::path> icon_folder(std::string_view application_id) {
  const std::filesystem::path folder = std::filesystem::path(g_get_user_cache_dir()) / application_id / "tray";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return Error{std::string("app icon: ") + g_strerror(errno)};
  return folder;
}

Status write_icon_png(const std::filesystem::path& file, const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0) return Error{"app icon"};
  const std::size_t expected = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
  if (icon.rgba.size() != expected) return Error{"app icon"};
  // The pixels live as long as the program, so the pixbuf may borrow them.
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4, nullptr, nullptr));
  if (!pixbuf) return Error{"app icon"};
  gchar* buffer = nullptr;
  gsize size = 0;
  GErrorPtr error;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", error.out(), nullptr)) {
    return Error{"app icon: " + error.message()};
  }
  const GCharPtr png = GCharPtr::adopt(buffer);
  // Replaced whole, so the indicator never reads half an image.
  if (int failed = replace_file(file, std::string_view(png.get(), size)); failed != 0) {
    return Error{"app icon: " + os_error_text(failed)};
  }
  return Ok{};
}

}  // namespace

struct Tray::Impl {
  struct Item {
    std::string id;
    GtkWidget* widget = nullptr;  // owned by the menu
    SignalConnection activate;
  };

  explicit Impl(std::filesystem::path folder, std::function<void(std::string_view id)> handler)
      : icon_folder(std::move(folder)), on_activate(std::move(handler)) {}

  ~Impl() {
    // Handlers point at this object: cut them before anything else goes.
    items.clear();
    indicator = {};
    if (menu) gtk_widget_destroy(GTK_WIDGET(menu.get()));
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  static void on_item_activate(GtkMenuItem* /*widget*/, gpointer data) {
    const auto* item = static_cast<const ItemRef*>(data);
    try {
      if (item->owner->on_activate) item->owner->on_activate(item->id);
    } catch (...) {
      // Menu actions are best effort, and nothing may unwind into GTK.
    }
  }

  // What each "activate" handler carries; freed by the signal's destroy notify.
  struct ItemRef {
    Impl* owner;
    std::string id;
  };
  static void free_item_ref(gpointer data, GClosure* /*closure*/) { delete static_cast<ItemRef*>(data); }

  std::filesystem::path icon_folder;
  std::function<void(std::string_view id)> on_activate;
  GObjectPtr<GtkMenu> menu;
  GObjectPtr<AppIndicator> indicator;
  std::vector<Item> items;
};

Result<std::unique_ptr<Tray>> Tray::create(TrayOptions options, std::string_view application_id) {
  auto folder = icon_folder(application_id);
  if (!folder) return Error{folder.error()};
  const auto icon_file = folder.value() / (std::string(kIconName) + ".png");
  if (auto written = write_icon_png(icon_file, options.icon); !written) return Error{written.error()};

  auto impl = std::make_unique<Impl>(std::move(folder).value(), std::move(options.on_activate));

  GtkWidget* menu_widget = gtk_menu_new();
  impl->menu = GObjectPtr<GtkMenu>::sink(GTK_MENU(menu_widget));
  for (const MenuEntry& entry : options.menu) {
    if (entry.kind == MenuEntry::Kind::separator) {
      GtkWidget* separator = gtk_separator_menu_item_new();
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_widget), separator);
      gtk_widget_show(separator);
      continue;
    }
    const std::string text(entry.label);
    GtkWidget* widget = gtk_menu_item_new_with_label(text.c_str());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_widget), widget);
    gtk_widget_show(widget);
    const gulong handler =
        g_signal_connect_data(widget, "activate", G_CALLBACK(Impl::on_item_activate),
                              new Impl::ItemRef{impl.get(), std::string(entry.id)}, Impl::free_item_ref, GConnectFlags{});
    impl->items.push_back({std::string(entry.id), widget, SignalConnection(widget, handler)});
  }

  const std::string folder_path = impl->icon_folder.string();
  const std::string& id = options.id;
  const std::string& tooltip = options.tooltip;
  // What app_indicator_new_with_path makes, of the type above.
  auto* indicator = static_cast<AppIndicator*>(g_object_new(quiet_indicator_type(), "id", id.c_str(), "category",
                                                             "ApplicationStatus", "icon-name", kIconName,
                                                             "icon-theme-path", folder_path.c_str(), nullptr));
  if (indicator == nullptr) return Error{"Failed to create the tray icon"};
  impl->indicator = GObjectPtr<AppIndicator>::adopt(indicator);
  // The title is what StatusNotifier hosts show as the tooltip.
  app_indicator_set_title(indicator, tooltip.c_str());
  app_indicator_set_icon_full(indicator, kIconName, tooltip.c_str());
  app_indicator_set_menu(indicator, impl->menu.get());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

struct TrayHostWatch::Impl {
  ~Impl() {
    if (watch != 0) g_bus_unwatch_name(watch);
    if (cancellable) g_cancellable_cancel(cancellable.get());
    if (connection && subscription != 0) g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
  }

  // Asks the watcher whether a host is registered; a reply after the watch ended is
  // dropped through the cancellable.
  void ask() {
    if (!connection) return;
    g_dbus_connection_call(connection.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), &Impl::on_reply,
                           this);
  }

  static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    GErrorPtr error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    if (reply == nullptr) {
      if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) static_cast<Impl*>(data)->host = false;
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    static_cast<Impl*>(data)->host =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) != FALSE && g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  static void on_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->connection) {
      self->connection = GObjectPtr<GDBusConnection>::retain(bus);
      // Hosts come and go while the watcher stays.
      self->subscription = g_dbus_connection_signal_subscribe(
          bus, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
             gpointer user_data) {
            if (std::string_view(signal).starts_with("StatusNotifierHost")) static_cast<Impl*>(user_data)->ask();
          },
          self, nullptr);
    }
    self->ask();
  }

  static void on_vanished(GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->host = false; }

  static constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
  static constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

  bool host = false;
  guint watch = 0;
  guint subscription = 0;
  GObjectPtr<GDBusConnection> connection;
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
};

TrayHostWatch::TrayHostWatch() : impl_(std::make_unique<Impl>()) {
  impl_->watch = g_bus_watch_name(G_BUS_TYPE_SESSION, Impl::kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                  &Impl::on_appeared, &Impl::on_vanished, impl_.get(), nullptr);
}

TrayHostWatch::~TrayHostWatch() = default;

bool TrayHostWatch::has_host() const { return impl_->host; }

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

std::filesystem::path Tray::icon_file() const {
  return impl_->icon_folder / (std::string(kIconName) + ".png");
}

void* Tray::gtk_menu_for_testing() const { return impl_->menu.get(); }

bool Tray::activate_for_testing(std::string_view id) {
  for (const auto& item : impl_->items) {
    if (item.id == id) {
      gtk_menu_item_activate(GTK_MENU_ITEM(item.widget));
      return true;
    }
  }
  return false;
}

}  // namespace kelvo::shell::gtk
