// The page's own origin: a private scheme serving the embedded assets, decompressed, with the page's policy.
#include <brotli/decode.h>

#include <cstring>
#include <string>

#include "shell/gtk_shell.h"

namespace bw::shell {

// The scheme is secure (so module scripts and local storage behave as on
// https) and open to CORS requests from itself.
void GtkShell::register_page_scheme() {
  // Needs context_ to exist already. The handler gets this shell as user data with no destroy
  // notify, so the shell has to outlive every request the context can still send.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(
      context_, kScheme,
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }, this,
      nullptr);
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  const char* host_uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = nullptr;
  if (host_uri != nullptr && std::strncmp(host_uri, kOrigin, std::strlen(kOrigin)) == 0 && path != nullptr) {
    std::string key = path;
    if (key.empty() || key == "/") key = "/" + config_.window.page;
    for (const Asset& a : config_.assets) {
      // Every asset is compared without stopping, so if two assets share a path, the last one
      // wins.
      if (a.path == key) asset = &a;
    }
  }
  std::string body;
  if (asset != nullptr) {
    // The buffer is sized to the declared decompressed size. A stream that decodes to more fails
    // for lack of room, and one that decodes to less leaves out smaller than size. Both are
    // refused as not found.
    body.resize(asset->size);
    std::size_t out = body.size();
    if (BrotliDecoderDecompress(asset->brotli.size(), asset->brotli.data(), &out,
                                reinterpret_cast<std::uint8_t*>(body.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        out != asset->size) {
      asset = nullptr;
    }
  }
  if (asset == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap so the GBytes can point at it without a copy. The free func deletes
  // the string when the last reference to the bytes goes.
  auto* text = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  // The memory stream holds its own reference to the bytes, so dropping this one does not free the
  // body.
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(asset->content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(asset->content_type).c_str());
  // Only HTML documents carry the security policy. Prefix matching also covers types with
  // parameters, such as "text/html; charset=utf-8".
  if (asset->content_type.starts_with("text/html")) {
    soup_message_headers_append(headers, "Content-Security-Policy", config_.security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace bw::shell
