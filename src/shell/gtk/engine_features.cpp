// Engine features a password vault has no use for. Each one left on costs start time
// or memory in the web process; see the README's benchmark notes for the figures.

#include "shell/gtk/web_view_features.h"

namespace kelvo::shell::gtk {

void switch_off_unused_engine_features(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Measured under software GL: compositing cost about 90 MiB in the web process and
  // doubled the time to first paint; the pages shown here do not need it.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // No audio, video, capture or 3D: a vault shows forms and lists.
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
}

}  // namespace kelvo::shell::gtk
