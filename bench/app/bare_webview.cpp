// The engine's floor: the smallest WebKitGTK window, with WebKit's default settings,
// showing one address. With --reply it also answers the page's script messages on the
// "bench" channel at once, the engine's own reply round trip. --no-compositing and
// --sandbox tune it the way the app is tuned, so the app can be compared like for like.
//
//   bare_webview [--reply] [--no-compositing] [--sandbox] URL

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

gboolean answer_at_once(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool reply = false;
  bool compositing = true;
  bool sandbox = false;
  const char* url = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reply") == 0) reply = true;
    else if (std::strcmp(argv[i], "--no-compositing") == 0) compositing = false;
    else if (std::strcmp(argv[i], "--sandbox") == 0) sandbox = true;
    else url = argv[i];
  }
  if (!url) {
    g_printerr("usage: bare_webview [--reply] [--no-compositing] [--sandbox] URL\n");
    return 2;
  }
  // Must be set before the first web process starts.
  if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  if (!compositing) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (reply) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(answer_at_once), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
