// The packaged-asset scheme: app://localhost/<path> served from what the app's
// packaged resources give, with the content-security-policy header they carry. No
// Access-Control-Allow-Origin is ever sent, so other origins cannot read them.

#include "shell/gtk/shell_internal.h"
#include "shell/packaged_scheme.h"
#include "url/url.h"

#include <libsoup/soup.h>

#include <string>

namespace kelvo::shell::gtk {
namespace {

// Answers a refused request with a plain-text 404; the body is static, so the stream is given no
// free function, and sizeof kText - 1 leaves out the terminating NUL, giving 9 bytes.
void finish_not_found(WebKitURISchemeRequest* request) {
  static constexpr char kText[] = "Not found";
  GObjectPtr<GInputStream> stream = GObjectPtr<GInputStream>::adopt(
      g_memory_input_stream_new_from_data(kText, static_cast<gssize>(sizeof kText - 1), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(sizeof kText - 1)));
  webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Parses the URI, checks scheme and host, percent-decodes the path and asks the resources for it;
// every failure along the way finishes the request with the same 404.
void serve(WebKitURISchemeRequest* request, const PackagedResources& resources) {
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  const std::optional<url::Url> parsed = url::parse(uri != nullptr ? uri : "");
  // Another host under the packaged scheme, or a URI that does not parse, never reaches the
  // lookup.
  if (!parsed || parsed->scheme() != kPackagedAssetScheme || parsed->hostname() != kPackagedAssetHost) {
    finish_not_found(request);
    return;
  }
  const std::string encoded = parsed->pathname();
  // The lookup takes the decoded path, so "/a%20b.html" is looked up as "/a b.html"; a path that
  // cannot be unescaped comes back null.
  const GCharPtr decoded = GCharPtr::adopt(g_uri_unescape_string(encoded.c_str(), nullptr));
  if (!decoded) {
    finish_not_found(request);
    return;
  }
  // An empty resources function serves nothing, so every request then ends in 404.
  std::optional<PackagedResource> asset = resources ? resources(decoded.get()) : std::nullopt;
  if (!asset) {
    finish_not_found(request);
    return;
  }
  // The response's length is the body's byte count, taken before the copy.
  const gsize size = asset->body.size();
  // The stream owns a copy of the bytes.
  GBytesPtr bytes = GBytesPtr::adopt(g_bytes_new(asset->body.data(), size));
  GObjectPtr<GInputStream> stream =
      GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  // Content-Type is set both on the response and among the headers; X-Frame-Options is always
  // sent, the content-security-policy only when the asset has one.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_replace(headers, "X-Frame-Options", asset->frame_options.c_str());
  if (asset->content_security_policy) {
    soup_message_headers_replace(headers, "Content-Security-Policy", asset->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  // The lookup can throw; guarded then yields false, and the request is finished with an error so
  // the engine still gets an answer.
  const bool served = guarded(false, [&] {
    serve(request, *static_cast<const PackagedResources*>(data));
    return true;
  });
  if (!served) {
    GErrorPtr error;
    *error.out() = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the packaged page could not be served");
    webkit_uri_scheme_request_finish_error(request, *error.out());
  }
}

}  // namespace

// The scheme is marked secure before its handler is registered, and the handler's data is a heap
// copy of the resources.
void register_packaged_scheme(WebKitWebContext* context, const PackagedResources& resources) {
  const std::string scheme(kPackagedAssetScheme);
  // Secure, so the wizard is a secure context; never "local", which would break
  // its same-origin fetch of legal.json.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
  // The context owns its copy and frees it when the scheme goes with it.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, new PackagedResources(resources),
                                         [](gpointer data) noexcept { delete static_cast<PackagedResources*>(data); });
}

}  // namespace kelvo::shell::gtk
