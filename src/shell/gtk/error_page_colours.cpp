// A server's error page (a proxy's 400, 404, 500) usually sets no colours and
// would show black text on the view's black. Only for such responses the view turns
// light once the page is committed, and the finished document that still has no
// background of its own gets the usual page colours. The vault and every page while
// it loads stay black.

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/web_view_features.h"

namespace kelvo::shell::gtk {
namespace {

// Run in a world of its own: the page cannot see or stop it.
constexpr char kWorld[] = "kelvo-error-page-colours";
constexpr char kLightenScript[] = R"JS((() => {
  const root = document.documentElement;
  if (!root) return;
  const bare = (e) => {
    if (!e) return true;
    const style = getComputedStyle(e);
    return style.backgroundColor === "rgba(0, 0, 0, 0)" && style.backgroundImage === "none";
  };
  if (!bare(root) || !bare(document.body)) return;
  root.style.setProperty("background-color", "#ffffff");
  root.style.setProperty("color-scheme", "light");
  if (getComputedStyle(root).color === "rgb(0, 0, 0)") root.style.setProperty("color", "#1d1d1f");
})();)JS";

bool error_status(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
  return response != nullptr && webkit_uri_response_get_status_code(response) >= 400;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
  static constexpr GdkRGBA kBlack{0.0, 0.0, 0.0, 1.0};
  static constexpr GdkRGBA kWhite{1.0, 1.0, 1.0, 1.0};
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      webkit_web_view_set_background_color(view, &kBlack);
      break;
    case WEBKIT_LOAD_COMMITTED:
      if (error_status(view)) webkit_web_view_set_background_color(view, &kWhite);
      break;
    case WEBKIT_LOAD_FINISHED:
      if (error_status(view)) {
        webkit_web_view_evaluate_javascript(view, kLightenScript, -1, kWorld, nullptr, nullptr, nullptr, nullptr);
      }
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
  }
}

}  // namespace

void install_error_page_colours(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace kelvo::shell::gtk
