// Runs in the web process. Gives every frame its bridge object and forwards each
// call to the UI process together with who made it: the calling document's URL and
// origin, read here at call time from a private script world that page script
// cannot reach, never from anything the page passes.

#include "shell/gtk/bridge_protocol.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/process_hardening.h"

#include <webkit2/webkit-web-extension.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::embedded {
// assets/web_extension/security_key.js: the page's Web Authentication API, a function
// of the native post.
extern const unsigned char security_key_script[];
extern const std::size_t security_key_script_size;
}  // namespace kelvo::embedded

namespace kelvo::shell::gtk {
namespace {

// Builds window.<name> from the native post function. `post` stays in the closure;
// the page sees only invoke and listen.
constexpr char kBootstrap[] = R"JS((function (post, name) {
  "use strict";
  const listeners = new Map();
  let nextId = 1;
  const deliver = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of Array.from(handlers)) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };
  const bridge = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          const view = args instanceof ArrayBuffer ? new Uint8Array(args)
            : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
          post(String(command), true, new Uint8Array(view), resolve, reject);
        } else {
          const text = JSON.stringify(args === undefined ? {} : args);
          post(String(command), false, text === undefined ? "null" : text, resolve, reject);
        }
      });
    },
    listen(event, handler) {
      return new Promise((resolve, reject) => {
        if (typeof handler !== "function") throw new TypeError("listen needs a handler function");
        const name = String(event);
        post("event:listen", false, JSON.stringify({ event: name }), () => {
          const id = nextId++;
          if (!listeners.has(name)) listeners.set(name, new Map());
          listeners.get(name).set(id, handler);
          resolve(() => {
            const handlers = listeners.get(name);
            if (!handlers || !handlers.delete(id)) return;
            post("event:unlisten", false, JSON.stringify({ event: name, eventId: id }), () => {}, () => {});
          });
        }, reject, deliver);
      });
    },
  };
  Object.defineProperty(window, name, { value: Object.freeze(bridge), enumerable: false,
                                        configurable: false, writable: false });
}))JS";

// Whether the document gets the security-key API: its origin and whether it is a
// secure context, read in the private world.
constexpr char kSecurityKeyCheck[] = "(() => [String(self.origin), self.isSecureContext === true])";

// What the calling document is, read in the private world.
constexpr char kIdentityScript[] = "(() => [String(document.URL), String(self.origin)])";

constexpr char kNavigatedAway[] = "The page that made this call is no longer shown";

// A weak reference to a frame: a page may keep a function of a frame that is gone.
class WeakFrame {
 public:
  explicit WeakFrame(WebKitFrame* frame) { g_weak_ref_init(&ref_, frame); }
  ~WeakFrame() { g_weak_ref_clear(&ref_); }
  WeakFrame(const WeakFrame&) = delete;
  WeakFrame& operator=(const WeakFrame&) = delete;

  // The frame with a reference of its own, or nothing when it is gone.
  [[nodiscard]] GObjectPtr<WebKitFrame> get() const {
    return GObjectPtr<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&ref_)));
  }

 private:
  mutable GWeakRef ref_{};
};

struct ExtensionState {
  WebKitWebExtension* extension = nullptr;  // lives as long as the process
  GObjectPtr<WebKitScriptWorld> private_world;
  std::string object_name;
  std::string security_key_origin;  // empty: no page gets the security-key API
  // Event deliverers of frames whose listening was allowed, per page id.
  struct Deliverer {
    explicit Deliverer(WebKitFrame* of) : frame(of) {}
    WeakFrame frame;
    GObjectPtr<JSCValue> deliver;
  };
  std::map<guint64, std::vector<std::unique_ptr<Deliverer>>> deliverers;
};

// The extension's state lives as long as its process: WebKit gives no moment to
// release it before the engine itself is gone, so it is deliberately never destroyed.
ExtensionState& state() {
  static ExtensionState* const instance = new ExtensionState();
  return *instance;
}

// Runs `body` and swallows anything it throws: no exception may unwind into WebKit
// or JavaScriptCore, which call these functions from C.
template <typename Body>
void guarded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// The frame a bridge object belongs to.
struct CallTarget {
  CallTarget(WebKitFrame* of, guint64 page) : frame(of), page_id(page) {}
  WeakFrame frame;
  guint64 page_id;
  // Reads the document's URL and origin in the private world; compiled once per
  // document, since a call target lives exactly as long as its document's bridge.
  GObjectPtr<JSCValue> identity;
};

void free_call_target(gpointer data) noexcept { delete static_cast<CallTarget*>(data); }

void reject_with(JSCValue* reject, const char* text) {
  JSCContext* context = jsc_value_get_context(reject);
  GObjectPtr<JSCValue> message = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context, text));
  GObjectPtr<JSCValue> ignored =
      GObjectPtr<JSCValue>::adopt(jsc_value_function_call(reject, JSC_TYPE_VALUE, message.get(), G_TYPE_NONE));
  jsc_context_clear_exception(context);
}

// Drops the deliverers of one frame (its document is being replaced) or of frames
// that are gone.
void prune_deliverers(guint64 page_id, WebKitFrame* replaced) {
  auto found = state().deliverers.find(page_id);
  if (found == state().deliverers.end()) return;
  std::erase_if(found->second, [replaced](const std::unique_ptr<ExtensionState::Deliverer>& deliverer) {
    const GObjectPtr<WebKitFrame> frame = deliverer->frame.get();
    return !frame || frame.get() == replaced;
  });
}

struct PendingCall {
  PendingCall(WebKitFrame* of, guint64 page) : frame(of), page_id(page) {}
  GObjectPtr<JSCValue> resolve;
  GObjectPtr<JSCValue> reject;
  GObjectPtr<JSCValue> deliver;  // set for a listen call
  WeakFrame frame;
  guint64 page_id;
};

void settle(std::unique_ptr<PendingCall> pending, GObject* source, GAsyncResult* result) {
  GErrorPtr error;
  GObjectPtr<WebKitUserMessage> reply = GObjectPtr<WebKitUserMessage>::adopt(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
  if (!reply || parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kAnswerFormat))) {
    reject_with(pending->reject.get(), error ? error.message().c_str() : "The app did not answer");
    return;
  }
  gboolean ok = FALSE;
  const gchar* text = nullptr;
  g_variant_get(parameters, "(b&s)", &ok, &text);
  if (!ok) {
    reject_with(pending->reject.get(), text);
    return;
  }
  if (pending->deliver) {
    const GObjectPtr<WebKitFrame> frame = pending->frame.get();
    if (frame) {
      // One deliverer per frame: the page's own deliver function already reaches
      // every handler, so a second listen must not add a second delivery.
      std::vector<std::unique_ptr<ExtensionState::Deliverer>>& list = state().deliverers[pending->page_id];
      ExtensionState::Deliverer* existing = nullptr;
      for (const auto& deliverer : list) {
        if (deliverer->frame.get().get() == frame.get()) existing = deliverer.get();
      }
      if (existing == nullptr) existing = list.emplace_back(std::make_unique<ExtensionState::Deliverer>(frame.get())).get();
      existing->deliver = pending->deliver;
    }
  }
  JSCContext* context = jsc_value_get_context(pending->resolve.get());
  GObjectPtr<JSCValue> value = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(context, text));
  if (!value) value = GObjectPtr<JSCValue>::adopt(jsc_value_new_null(context));
  GObjectPtr<JSCValue> ignored = GObjectPtr<JSCValue>::adopt(
      jsc_value_function_call(pending->resolve.get(), JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
  jsc_context_clear_exception(context);
}

// The reply to a call: the pending call is owned again here and freed on return.
void on_answer(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  guarded([&] { settle(std::move(pending), source, result); });
}

// The calling document's URL and origin, from the private world of its frame.
bool read_identity(CallTarget& target, WebKitFrame* frame, std::string& url, std::string& origin) {
  if (!target.identity) {
    GObjectPtr<JSCContext> isolated = GObjectPtr<JSCContext>::adopt(
        webkit_frame_get_js_context_for_script_world(frame, state().private_world.get()));
    if (!isolated) return false;
    GObjectPtr<JSCValue> function =
        GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(isolated.get(), kIdentityScript, -1));
    if (!function || !jsc_value_is_function(function.get())) {
      jsc_context_clear_exception(isolated.get());
      return false;
    }
    target.identity = std::move(function);
  }
  GObjectPtr<JSCValue> pair =
      GObjectPtr<JSCValue>::adopt(jsc_value_function_call(target.identity.get(), G_TYPE_NONE));
  if (!pair || !jsc_value_is_array(pair.get())) {
    jsc_context_clear_exception(jsc_value_get_context(target.identity.get()));
    return false;
  }
  GObjectPtr<JSCValue> first = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(pair.get(), 0));
  GObjectPtr<JSCValue> second = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(pair.get(), 1));
  url = GCharPtr::adopt(jsc_value_to_string(first.get())).str();
  origin = GCharPtr::adopt(jsc_value_to_string(second.get())).str();
  return true;
}

// post(command, isBytes, payload, resolve, reject[, deliver]).
void post(GPtrArray* args, CallTarget* target) {
  JSCContext* caller = jsc_context_get_current();
  if (caller == nullptr || args->len < 5) return;
  auto arg = [args](guint index) { return static_cast<JSCValue*>(g_ptr_array_index(args, index)); };
  JSCValue* resolve = arg(3);
  JSCValue* reject = arg(4);
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;

  const GObjectPtr<WebKitFrame> frame = target->frame.get();
  WebKitWebPage* page = webkit_web_extension_get_page(state().extension, target->page_id);
  if (!frame || page == nullptr) {
    reject_with(reject, kNavigatedAway);
    return;
  }
  // A document that has been replaced in its frame speaks for nobody: its frame now
  // shows another page.
  GObjectPtr<JSCContext> current = GObjectPtr<JSCContext>::adopt(
      webkit_frame_get_js_context_for_script_world(frame.get(), webkit_script_world_get_default()));
  if (current.get() != caller) {
    reject_with(reject, kNavigatedAway);
    return;
  }
  std::string url;
  std::string origin;
  if (!read_identity(*target, frame.get(), url, origin)) {
    reject_with(reject, kNavigatedAway);
    return;
  }

  const std::string command = GCharPtr::adopt(jsc_value_to_string(arg(0))).str();
  const bool is_bytes = jsc_value_to_boolean(arg(1)) != FALSE;
  std::string json_text;
  const guint8* bytes = nullptr;
  gsize byte_count = 0;
  if (is_bytes) {
    if (jsc_value_is_typed_array(arg(2))) {
      bytes = static_cast<const guint8*>(jsc_value_typed_array_get_data(arg(2), &byte_count));
    }
  } else {
    json_text = GCharPtr::adopt(jsc_value_to_string(arg(2))).str();
  }
  static const guint8 no_bytes = 0;
  if (bytes == nullptr) byte_count = 0;
  GVariant* raw = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes != nullptr ? bytes : &no_bytes, byte_count, 1);
  GVariant* children[] = {g_variant_new_string(url.c_str()),
                          g_variant_new_string(origin.c_str()),
                          g_variant_new_boolean(webkit_frame_is_main_frame(frame.get())),
                          g_variant_new_string(command.c_str()),
                          g_variant_new_boolean(is_bytes),
                          g_variant_new_string(json_text.c_str()),
                          raw};
  GVariant* parameters = g_variant_new_tuple(children, G_N_ELEMENTS(children));

  auto pending = std::make_unique<PendingCall>(frame.get(), target->page_id);
  pending->resolve = GObjectPtr<JSCValue>::retain(resolve);
  pending->reject = GObjectPtr<JSCValue>::retain(reject);
  if (command == protocol::kListenCommand && args->len >= 6 && jsc_value_is_function(arg(5))) {
    pending->deliver = GObjectPtr<JSCValue>::retain(arg(5));
  }
  // WebKit always calls on_answer, which takes the pending call back.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(protocol::kInvoke, parameters), nullptr,
                                       on_answer, pending.release());
}

void on_post(GPtrArray* args, gpointer data) noexcept {
  guarded([&] { post(args, static_cast<CallTarget*>(data)); });
}

// Only the top frame of the app's named origin, in a secure context.
bool wants_security_keys(WebKitFrame* frame) {
  const std::string& allowed = state().security_key_origin;
  if (allowed.empty() || !webkit_frame_is_main_frame(frame)) return false;
  GObjectPtr<JSCContext> isolated = GObjectPtr<JSCContext>::adopt(
      webkit_frame_get_js_context_for_script_world(frame, state().private_world.get()));
  if (!isolated) return false;
  GObjectPtr<JSCValue> pair = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(isolated.get(), kSecurityKeyCheck, -1));
  GObjectPtr<JSCValue> checked;
  if (pair && jsc_value_is_function(pair.get())) {
    checked = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(pair.get(), G_TYPE_NONE));
  }
  bool wanted = false;
  if (checked && jsc_value_is_array(checked.get())) {
    GObjectPtr<JSCValue> origin = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(checked.get(), 0));
    GObjectPtr<JSCValue> secure = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(checked.get(), 1));
    wanted = GCharPtr::adopt(jsc_value_to_string(origin.get())).str() == allowed && jsc_value_to_boolean(secure.get()) != FALSE;
  }
  jsc_context_clear_exception(isolated.get());
  return wanted;
}

void install_bridge(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
  if (world != webkit_script_world_get_default()) return;
  const guint64 page_id = webkit_web_page_get_id(page);
  prune_deliverers(page_id, frame);

  GObjectPtr<JSCContext> context = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;
  // The function owns its target and frees it through the destroy notify.
  auto target = std::make_unique<CallTarget>(frame, page_id);
  GObjectPtr<JSCValue> post = GObjectPtr<JSCValue>::adopt(jsc_value_new_function_variadic(
      context.get(), "post", G_CALLBACK(on_post), target.release(), free_call_target, G_TYPE_NONE));
  GObjectPtr<JSCValue> install = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), kBootstrap, -1));
  if (install && jsc_value_is_function(install.get())) {
    GObjectPtr<JSCValue> ignored = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(
        install.get(), JSC_TYPE_VALUE, post.get(), G_TYPE_STRING, state().object_name.c_str(), G_TYPE_NONE));
  }
  jsc_context_clear_exception(context.get());
  if (wants_security_keys(frame)) {
    GObjectPtr<JSCValue> security_keys =
        GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(
            context.get(), reinterpret_cast<const char*>(embedded::security_key_script),
            static_cast<gssize>(embedded::security_key_script_size)));
    if (security_keys && jsc_value_is_function(security_keys.get())) {
      GObjectPtr<JSCValue> ignored = GObjectPtr<JSCValue>::adopt(
          jsc_value_function_call(security_keys.get(), JSC_TYPE_VALUE, post.get(), G_TYPE_NONE));
    }
    jsc_context_clear_exception(context.get());
  }
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept {
  guarded([&] { install_bridge(world, page, frame); });
}

// A page event from the UI process: every frame whose listening was allowed gets it.
void deliver_event(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kPageEventFormat))) {
    return;
  }
  const gchar* name = nullptr;
  const gchar* payload = nullptr;
  g_variant_get(parameters, "(&s&s)", &name, &payload);
  const guint64 page_id = webkit_web_page_get_id(page);
  prune_deliverers(page_id, nullptr);
  auto found = state().deliverers.find(page_id);
  if (found == state().deliverers.end()) return;
  // Copy first: a handler may start listening again and grow the list.
  std::vector<GObjectPtr<JSCValue>> targets;
  for (const auto& deliverer : found->second) targets.push_back(deliverer->deliver);
  for (const GObjectPtr<JSCValue>& deliver : targets) {
    JSCContext* context = jsc_value_get_context(deliver.get());
    GObjectPtr<JSCValue> value = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(context, payload));
    if (!value) value = GObjectPtr<JSCValue>::adopt(jsc_value_new_null(context));
    GObjectPtr<JSCValue> ignored = GObjectPtr<JSCValue>::adopt(
        jsc_value_function_call(deliver.get(), G_TYPE_STRING, name, JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
    jsc_context_clear_exception(context);
  }
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept {
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::kPageEvent) != 0) return FALSE;
  guarded([&] { deliver_event(page, message); });
  return TRUE;
}

// The app names another origin (or none) for the security-key API.
gboolean on_extension_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) noexcept {
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::kSecurityKeyOrigin) != 0) return FALSE;
  guarded([&] {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kSecurityKeyOriginFormat))) {
      return;
    }
    const gchar* origin = nullptr;
    g_variant_get(parameters, "(&s)", &origin);
    state().security_key_origin = origin != nullptr ? origin : "";
  });
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  // Tied to the page: the handler goes with it and needs no data.
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

// A failure here leaves pages without the bridge object; it never takes the web
// process down.
void initialize(WebKitWebExtension* extension, const GVariant* user_data) {
  // Before any page loads: the vault is decrypted in this process. Where the kernel
  // refuses, the window process has said so already.
  (void)keep_memory_private();
  ExtensionState& extension_state = state();
  extension_state.extension = extension;
  extension_state.object_name = "kelvo";
  // The GVariant API takes a non-const pointer for reads.
  auto* data = const_cast<GVariant*>(user_data);
  if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE(protocol::kInitFormat))) {
    const gchar* name = nullptr;
    const gchar* origin = nullptr;
    g_variant_get(data, "(&s&s)", &name, &origin);
    if (name != nullptr && *name != '\0') extension_state.object_name = name;
    if (origin != nullptr) extension_state.security_key_origin = origin;
  }
  extension_state.private_world =
      GObjectPtr<WebKitScriptWorld>::adopt(webkit_script_world_new_with_name("kelvo-bridge"));
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_extension_message), nullptr);
}

}  // namespace
}  // namespace kelvo::shell::gtk

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              const GVariant* user_data) noexcept {
  kelvo::shell::gtk::guarded([&] { kelvo::shell::gtk::initialize(extension, user_data); });
}
