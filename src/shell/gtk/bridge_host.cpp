// The UI side of the page bridge. The web-process extension reports, for each call,
// the URL and origin of the document that made it; the window is the one whose web
// view received the message. From these the caller is built, and the call goes to
// the app's bridge handler as it is, listening for page events included; nothing the
// page sent about itself takes part.

#include "shell/frame_caller.h"
#include "shell/gtk/bridge_message.h"
#include "shell/gtk/bridge_protocol.h"
#include "shell/gtk/shell_internal.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::shell::gtk {
namespace {

void send_answer(const GObjectPtr<WebKitUserMessage>& message, const Answer& answer) {
  const bool ok = answer.ok();
  const std::string& text = ok ? answer.value() : answer.error();
  webkit_user_message_send_reply(
      message.get(),
      webkit_user_message_new(protocol::kAnswer, g_variant_new(protocol::kAnswerFormat, ok, text.c_str())));
}

// The page's "not allowed" wording for a call that reaches no handler.
std::string refused(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by the app's permissions";
}

}  // namespace

void GtkShell::install_bridge(Window& window) {
  WebKitWebView* view = window.view.get();
  window.user_message = SignalConnection(
      view, g_signal_connect(view, "user-message-received", G_CALLBACK(ShellCallbacks::on_user_message), &window));
}

void GtkShell::on_bridge_message(Window& window, WebKitUserMessage* message) {
  GObjectPtr<WebKitUserMessage> owned = GObjectPtr<WebKitUserMessage>::retain(message);
  std::optional<InvokeMessage> read = read_invoke(webkit_user_message_get_parameters(message));
  if (!read) {
    send_answer(owned, Error{"malformed bridge message"});
    return;
  }
  BridgeCall call{caller_from_frame(window.label, read->frame_url, read->frame_origin, read->top_frame),
                  std::move(read->command), std::move(read->arguments)};
  if (!bridge_handler_) {
    send_answer(owned, Error{refused(call.command)});
    return;
  }
  // Answers come on the main thread, so the reply is sent and freed there.
  bridge_handler_(std::move(call),
                  [reply = std::make_shared<GObjectPtr<WebKitUserMessage>>(std::move(owned))](Answer answer) {
                    send_answer(*reply, answer);
                  });
}

gboolean ShellCallbacks::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) noexcept {
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::kInvoke) != 0) return FALSE;
  auto* window = static_cast<GtkShell::Window*>(data);
  const bool handled = guarded(false, [&] {
    window->shell->on_bridge_message(*window, message);
    return true;
  });
  if (!handled) {
    guarded([&] { send_answer(GObjectPtr<WebKitUserMessage>::retain(message), Error{"the call failed"}); });
  }
  return TRUE;
}

// Web processes started from now on learn the origin at start; running ones by message,
// for the documents they load next.
void GtkShell::set_security_key_origin(std::string_view origin) {
  WebKitWebContext* context = web_context_.get();
  if (context == nullptr) return;
  const std::string named(origin);
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(protocol::kInitFormat, config_.bridge_object_name.c_str(), named.c_str()));
  webkit_web_context_send_message_to_all_extensions(
      context, webkit_user_message_new(protocol::kSecurityKeyOrigin,
                                       g_variant_new(protocol::kSecurityKeyOriginFormat, named.c_str())));
}

}  // namespace kelvo::shell::gtk
