/*
 * Turns the extension's invoke message into an InvokeMessage: the parameters' type is checked
 * against the protocol format first, the fields are then borrowed with g_variant_get, and each is
 * copied into owned strings or a byte vector.
 */
#include "shell/gtk/bridge_message.h"

#include "shell/gtk/bridge_protocol.h"
#include "shell/gtk/glib_ptr.h"

#include <cstdint>
#include <vector>

namespace kelvo::shell::gtk {

std::optional<InvokeMessage> read_invoke(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kInvokeFormat))) {
    return std::nullopt;
  }
  const gchar* frame_url = nullptr;
  const gchar* frame_origin = nullptr;
  gboolean top_frame = FALSE;
  const gchar* command = nullptr;
  gboolean is_bytes = FALSE;
  const gchar* json_text = nullptr;
  GVariant* raw = nullptr;
  // The "&s" fields point into `parameters` itself, so each one is copied into a std::string when
  // the InvokeMessage is built below.
  g_variant_get(parameters, "(&s&sb&sb&s@ay)", &frame_url, &frame_origin, &top_frame, &command, &is_bytes, &json_text,
                &raw);
  // "@ay" hands over a full reference to the child, which shares the message's bytes.
  const GVariantPtr bytes = GVariantPtr::adopt(raw);

  InvokeMessage message{frame_url, frame_origin, top_frame != FALSE, command, std::string()};
  if (is_bytes != FALSE) {
    gsize count = 0;
    // Element size 1 matches "ay". Only one of the JSON text and the bytes becomes the arguments,
    // chosen by the flag.
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes.get(), &count, 1));
    message.arguments = RawBytes{std::vector<std::uint8_t>(data, data + count)};
  } else {
    message.arguments = std::string(json_text);
  }
  return message;
}

}  // namespace kelvo::shell::gtk
