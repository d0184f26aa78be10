// Every permission the engine asks about is refused: a vault page needs no camera,
// location or notifications, and the window has no way to ask the user. One line on
// stderr names what was refused.

#include "shell/gtk/shell_internal.h"
#include "shell/gtk/web_view_features.h"

#include <cstdio>
#include <string>

namespace kelvo::shell::gtk {
namespace {

std::string kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return "notifications";
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "geolocation";
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return "screen capture";
    const bool camera = webkit_user_media_permission_is_for_video_device(media) != FALSE;
    const bool microphone = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
    if (camera && microphone) return "camera and microphone";
    return camera ? "camera" : microphone ? "microphone" : "media devices";
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return "device enumeration";
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return "pointer lock";
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return "media keys";
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return "website data access";
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return "clipboard reading";
  if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request)) return "media plugin installation";
  return G_OBJECT_TYPE_NAME(request);
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) noexcept {
  guarded([&] { std::fprintf(stderr, "Kelvo: refused the page's request for %s\n", kind_of(request).c_str()); });
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void install_permission_requests(WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace kelvo::shell::gtk
