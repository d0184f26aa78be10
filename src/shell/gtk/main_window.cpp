// Windows: one web view each, black before the first paint, hidden instead of
// closed when the application says so.

#include "shell/gtk/shell_internal.h"
#include "shell/gtk/web_view_features.h"

#include <string>

namespace kelvo::shell::gtk {
namespace {

// Black behind the page until it paints, so no white flash at start.
constexpr char kWindowStyle[] = "window.kelvo-window { background-color: #000000; }";

void paint_black(GtkWidget* window) {
  GObjectPtr<GtkCssProvider> provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), kWindowStyle, -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  gtk_style_context_add_class(style, "kelvo-window");
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GQuark handed_back_quark() { return g_quark_from_static_string("kelvo-focus-handed-back"); }
// How long after WebKit gives focus back the same Tab's key press may follow.
constexpr gint64 kHandBackWindowUs = G_USEC_PER_SEC;

// Tab past the page's last control: WebKit hands focus back to the window, which
// would wrap around to the web view itself with nothing in the page focused, an
// unnamed stop a screen reader calls "grayed". The page is the window's only
// content, so the Tab goes back into the page instead, which then focuses its
// first (or, going backwards, last) control.
gboolean on_window_focus(GtkWidget* toplevel, GtkDirectionType direction, gpointer data) noexcept {
  return guarded<gboolean>(FALSE, [&]() -> gboolean {
    auto* view = static_cast<GtkWidget*>(data);
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
    if (gtk_window_get_focus(GTK_WINDOW(toplevel)) != view || !gtk_widget_has_focus(view)) return FALSE;
    GdkWindow* surface = gtk_widget_get_window(view);
    if (surface == nullptr) return FALSE;
    g_signal_stop_emission_by_name(toplevel, "focus");
    // One Tab past the end reaches here twice: first as WebKit giving focus back,
    // then as the key press the page left unhandled. Only the first moves focus,
    // or it would go on to the page's second control.
    GdkEvent* current = gtk_get_current_event();
    const bool from_key = current != nullptr && current->type == GDK_KEY_PRESS && current->key.send_event == FALSE;
    if (current != nullptr) gdk_event_free(current);
    const gint64 now = g_get_monotonic_time();
    auto* handed_back = static_cast<gint64*>(g_object_get_qdata(G_OBJECT(view), handed_back_quark()));
    if (from_key && handed_back != nullptr && now - *handed_back < kHandBackWindowUs) {
      *handed_back = 0;
      return TRUE;
    }
    if (!from_key) {
      if (handed_back == nullptr) {
        handed_back = g_new0(gint64, 1);
        g_object_set_qdata_full(G_OBJECT(view), handed_back_quark(), handed_back, g_free);
      }
      *handed_back = now;
    }
    const bool backward = direction == GTK_DIR_TAB_BACKWARD;
    const guint keyval = backward ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
    GdkDisplay* display = gdk_window_get_display(surface);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys, &count) != FALSE &&
        count > 0) {
      keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(surface));
      event->key.send_event = TRUE;
      event->key.time = gtk_get_current_event_time();
      event->key.state = backward ? GDK_SHIFT_MASK : 0;
      event->key.keyval = keyval;
      event->key.hardware_keycode = keycode;
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
      gtk_widget_event(view, event);
      gdk_event_free(event);
    }
    return TRUE;
  });
}

// The engine's accessible for the web view is an AtkSocket holding the page's
// tree. Its states are the plug's, which the accessibility bridge asks the web
// process for, and the page's root reports none: when the window gets focus, a
// screen reader hears the focused view as disabled ("Kelvo grayed"). It reports
// the view's own states too, as a GTK widget's accessible does.
AtkStateSet* (*engine_view_states)(AtkObject*) = nullptr;
void (*engine_embed)(AtkSocket*, const gchar*) = nullptr;

GQuark view_quark() { return g_quark_from_static_string("kelvo-web-view"); }

AtkStateSet* view_states(AtkObject* accessible) noexcept {
  AtkStateSet* states = engine_view_states != nullptr ? engine_view_states(accessible) : nullptr;
  if (states == nullptr) states = atk_state_set_new();
  guarded([&] {
    auto* ref = static_cast<GWeakRef*>(g_object_get_qdata(G_OBJECT(accessible), view_quark()));
    if (ref == nullptr) return;
    GObjectPtr<GtkWidget> view = GObjectPtr<GtkWidget>::adopt(static_cast<GtkWidget*>(g_weak_ref_get(ref)));
    if (!view) return;
    GtkWidget* widget = view.get();
    if (gtk_widget_is_sensitive(widget) != FALSE) {
      atk_state_set_add_state(states, ATK_STATE_ENABLED);
      atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    }
    if (gtk_widget_get_can_focus(widget) != FALSE) atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
    if (gtk_widget_has_focus(widget) != FALSE) atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    if (gtk_widget_get_visible(widget) != FALSE) atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    if (gtk_widget_get_mapped(widget) != FALSE) atk_state_set_add_state(states, ATK_STATE_SHOWING);
  });
  return states;
}

void take_view_states(AtkObjectClass* view_class) {
  if (view_class->ref_state_set == view_states) return;
  engine_view_states = view_class->ref_state_set;
  view_class->ref_state_set = view_states;
}

// The bridge points the class's states at the plug's again on every embedding
// (each new web process embeds its page anew). Embedding goes through the base
// class's hook, whichever the socket's class.
void view_embed(AtkSocket* socket, const gchar* plug_id) noexcept {
  guarded([&] {
    if (engine_embed != nullptr) engine_embed(socket, plug_id);
    if (g_object_get_qdata(G_OBJECT(socket), view_quark()) != nullptr) take_view_states(ATK_OBJECT_GET_CLASS(socket));
  });
}

void free_weak_ref(gpointer data) {
  auto* ref = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(ref);
  g_free(ref);
}

void give_view_states(GtkWidget* view) {
  AtkObject* accessible = gtk_widget_get_accessible(view);
  if (accessible == nullptr || !ATK_IS_SOCKET(accessible)) return;
  auto* ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(ref, view);
  g_object_set_qdata_full(G_OBJECT(accessible), view_quark(), ref, free_weak_ref);
  auto* socket_class = static_cast<AtkSocketClass*>(g_type_class_peek(ATK_TYPE_SOCKET));
  if (socket_class != nullptr && socket_class->embed != view_embed) {
    engine_embed = socket_class->embed;
    socket_class->embed = view_embed;
  }
  take_view_states(ATK_OBJECT_GET_CLASS(accessible));
  // An AT-SPI client may have cached the engine's empty set already.
  for (const AtkStateType state : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_FOCUSABLE, ATK_STATE_VISIBLE}) {
    atk_object_notify_state_change(accessible, state, TRUE);
  }
}

}  // namespace

GtkShell::Window* GtkShell::find(std::string_view label) const {
  const auto found = windows_.find(label);
  if (found == windows_.end()) return nullptr;
  Window* window = found->second.get();
  if (!window->window || !window->view) return nullptr;
  return window;
}

Status GtkShell::create_window(WindowOptions options) {
  if (find(options.label) != nullptr) return Error{"a window labelled " + options.label + " already exists"};
  auto window = std::make_unique<Window>();
  window->shell = this;
  window->accept_certificate = [this](WebKitWebView* view, const char* uri, GTlsCertificate* certificate) {
    return accept_with_server_authority(view, uri, certificate);
  };
  window->label = options.label;
  window->navigation = std::move(options.navigation);
  window->load_failed = std::move(options.load_failed);
  window->shown = std::move(options.shown);
  window->load_timeout_ms = options.load_timeout_ms;

  GtkWidget* toplevel = gtk_application_window_new(application_.get());
  if (toplevel == nullptr) return Error{"the window could not be created"};
  window->window = GObjectPtr<GtkWidget>::retain(toplevel);
  gtk_window_set_title(GTK_WINDOW(toplevel), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(toplevel), options.width, options.height);
  window->restored_width = options.width;
  window->restored_height = options.height;
  if (options.maximized) gtk_window_maximize(GTK_WINDOW(toplevel));
  paint_black(toplevel);

  // Only the main window may be driven, and only when automation was switched on.
  const gboolean automated = config_.automation && options.label == kMainWindowLabel ? TRUE : FALSE;
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                            "is-controlled-by-automation", automated, nullptr));
  if (view == nullptr) return Error{"the web view could not be created"};
  window->view = GObjectPtr<WebKitWebView>::sink(view);
  give_view_states(GTK_WIDGET(view));
  // Measured under software GL: compositing cost about 90 MiB in the web process and
  // doubled the time to first paint; the pages shown here do not need it.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const GdkRGBA black{0.0, 0.0, 0.0, 1.0};
  webkit_web_view_set_background_color(view, &black);
  // The window cannot shrink below its web view's minimum.
  gtk_widget_set_size_request(GTK_WIDGET(view), options.min_width, options.min_height);
  // The page under an overlay: the security-key prompts show on top of it.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(toplevel), overlay);
  gtk_widget_show(GTK_WIDGET(view));
  // Named like the window, for the moment before the page has a title.
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(view)), options.title.c_str());
  g_signal_connect_object(toplevel, "focus", G_CALLBACK(on_window_focus), view, G_CONNECT_DEFAULT);
  gtk_widget_show(overlay);
  window->overlay = overlay;

  install_navigation_hook(*window);
  install_bridge(*window);
  install_file_chooser(view);
  install_permission_requests(view);
  install_context_menu(view, automated != FALSE);
  install_zoom(toplevel, view);
  install_load_failure(*window);
  if (options.label == kMainWindowLabel) install_client_certificates(*window);
  install_page_process_watch(*window);
  install_error_page_colours(view);
  window->delete_event = SignalConnection(
      toplevel, g_signal_connect(toplevel, "delete-event", G_CALLBACK(ShellCallbacks::on_delete_event), window.get()));
  window->configure_event = SignalConnection(
      toplevel,
      g_signal_connect(toplevel, "configure-event", G_CALLBACK(ShellCallbacks::on_configure_event), window.get()));

  webkit_web_view_load_uri(view, options.url.c_str());
  if (options.visible) {
    gtk_window_present(GTK_WINDOW(toplevel));
    gtk_widget_grab_focus(GTK_WIDGET(view));
  } else {
    // The native window exists from the start, unmapped until shown.
    gtk_widget_realize(toplevel);
  }
  windows_.emplace(options.label, std::move(window));
  return Ok{};
}

Status GtkShell::set_default_icon(const Icon& image) {
  const int width = image.width;
  const int height = image.height;
  const std::span<const std::uint8_t> rgba = image.rgba;
  const auto stride = static_cast<std::size_t>(width) * 4;
  if (width <= 0 || height <= 0 || rgba.size() != stride * static_cast<std::size_t>(height)) {
    return Error{"the window icon is not " + std::to_string(width) + "x" + std::to_string(height) + " RGBA"};
  }
  GBytesPtr bytes = GBytesPtr::adopt(g_bytes_new(rgba.data(), rgba.size()));
  GObjectPtr<GdkPixbuf> icon = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, static_cast<int>(stride)));
  if (!icon) return Error{"the window icon could not be made"};
  gtk_window_set_default_icon(icon.get());
  return Ok{};
}

bool GtkShell::has_window(std::string_view label) const { return find(label) != nullptr; }

void GtkShell::show_window(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return;
  GtkWindow* toplevel = GTK_WINDOW(window->window.get());
  gtk_window_deiconify(toplevel);
  gtk_widget_show(GTK_WIDGET(toplevel));
  gtk_window_present_with_time(toplevel, GDK_CURRENT_TIME);
  // The page's own focus is what a screen reader speaks once the window is shown.
  gtk_widget_grab_focus(GTK_WIDGET(window->view.get()));
  // Asked for by a shortcut press: present again with the key press's time, so that
  // a window manager's focus-stealing prevention lets the window come forward.
  if (user_event_time_ != 0) {
    for (const auto& [name, other] : windows_) {
      GtkWidget* widget = other->window.get();
      if (widget != nullptr && gtk_widget_get_visible(widget)) {
        gtk_window_present_with_time(GTK_WINDOW(widget), user_event_time_);
      }
    }
  }
}

bool GtkShell::is_visible(std::string_view label) const {
  const Window* window = find(label);
  return window != nullptr && gtk_widget_get_visible(window->window.get());
}

std::optional<WindowGeometry> GtkShell::window_geometry(std::string_view label) const {
  const Window* window = find(label);
  if (window == nullptr) return std::nullopt;
  GtkWindow* toplevel = GTK_WINDOW(window->window.get());
  const bool maximized = gtk_window_is_maximized(toplevel) != FALSE;
  WindowGeometry geometry{window->restored_width, window->restored_height, maximized};
  if (!maximized) gtk_window_get_size(toplevel, &geometry.width, &geometry.height);
  return geometry;
}

Status GtkShell::hide_window(std::string_view window_label) {
  Window* window = find(window_label);
  if (window == nullptr) return Error{"no window labelled " + std::string(window_label)};
  gtk_widget_hide(window->window.get());
  return Ok{};
}

Status GtkShell::navigate(std::string_view window_label, std::string_view url) {
  Window* window = find(window_label);
  if (window == nullptr) return Error{"no window labelled " + std::string(window_label)};
  webkit_web_view_load_uri(window->view.get(), std::string(url).c_str());
  return Ok{};
}

gboolean ShellCallbacks::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  return guarded<gboolean>(FALSE, [&]() -> gboolean {
    auto* window = static_cast<GtkShell::Window*>(data);
    const Hooks& hooks = window->shell->hooks_;
    if (!hooks.on_close_requested) return FALSE;
    return hooks.on_close_requested(window->label) ? TRUE : FALSE;
  });
}

// Follows the size the user gives the window, leaving out the maximised one.
gboolean ShellCallbacks::on_configure_event(GtkWidget* widget, GdkEvent*, gpointer data) noexcept {
  guarded([&] {
    auto* window = static_cast<GtkShell::Window*>(data);
    GtkWindow* toplevel = GTK_WINDOW(widget);
    GdkWindow* native = gtk_widget_get_window(widget);
    const bool maximized = native != nullptr && (gdk_window_get_state(native) & (GDK_WINDOW_STATE_MAXIMIZED |
                                                                                 GDK_WINDOW_STATE_FULLSCREEN)) != 0;
    if (!maximized) gtk_window_get_size(toplevel, &window->restored_width, &window->restored_height);
  });
  return FALSE;
}

}  // namespace kelvo::shell::gtk
