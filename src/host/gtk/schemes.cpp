/*
 * Answers the web view's requests for the two schemes. An application request is resolved and
 * finished inside its handler. A command request goes through take_call, which yields either a
 * refusal, answered at once, or a call for the dispatcher; its response may come later and is
 * brought back to the main context before it is sent. Both paths end in finish_request, which
 * consumes the body bytes it is given, and both handlers work from the one SchemeContext passed at
 * registration.
 */
#include "host/gtk/schemes.h"

#include <libsoup/soup.h>

#include <memory>

#include "assets/nonce.h"
#include "host/common/call_intake.h"
#include "host/common/request_body.h"
#include "util/percent_encode.h"

namespace vantel::gtk {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Moves the container to the heap and lets the GBytes point into it, so an rvalue's payload is not
// duplicated; the free function deletes the container with the last reference. The data pointer
// must be taken after the move, because a short std::string keeps its characters inside the object
// itself.
template <class Container>
GBytes* bytes_of(Container&& data) {
  auto* owned = new std::decay_t<Container>(std::forward<Container>(data));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::decay_t<Container>*>(p); }, owned);
}

// The path of a request URI, still percent-encoded, with query and fragment.
std::string path_of(const char* uri, std::string_view origin) {
  std::string_view u = uri ? uri : "";
  if (u.substr(0, origin.size()) != origin) return {};
  u.remove_prefix(origin.size());
  if (u.empty()) return "/";
  if (u[0] != '/') return {};
  return std::string(u);
}

void serve_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* ctx = static_cast<SchemeContext*>(data);
  std::string path = path_of(webkit_uri_scheme_request_get_uri(request), kAppOrigin);
  if (path.empty()) {
    std::string text = "Not found";
    return finish_request(request, 404, "text/plain; charset=utf-8", {}, bytes_of(std::move(text)));
  }
  std::optional<assets::AssetResponse> r;
  if (ctx->extra_files) r = ctx->extra_files(path);
  if (!r) {
    // A fresh nonce per page; the host script itself comes as a user script,
    // which the policy does not govern.
    auto nonce = assets::make_nonce();
    r = assets::serve_asset(*ctx->bundle, path, ctx->csp, nonce ? *nonce : std::string());
  }
  std::string type = r->content_type;
  if (type.rfind("text/", 0) == 0 && type.find("charset") == std::string::npos) type += "; charset=utf-8";
  HeaderList headers = r->headers;
  // Matched by prefix because a charset may just have been appended. A stored page would bring
  // back the nonce of an earlier response.
  if (type.rfind("text/html", 0) == 0) headers.emplace_back("Cache-Control", "no-store");
  finish_request(request, r->status, type, headers, bytes_of(std::move(r->body)));
}

// Names are compared exactly, letter case included, and the first match wins.
std::string header_value(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

// Every header of the request as the web view passed it on.
HeaderList all_headers(WebKitURISchemeRequest* request) {
  HeaderList out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (!h) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&it, &name, &value)) out.emplace_back(name, value);
  return out;
}

// The origin of the view's current page, for requests that carry no Origin.
std::string view_origin(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  std::string_view u = uri ? uri : "";
  auto scheme_end = u.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto host_end = u.find('/', scheme_end + 3);
  return std::string(u.substr(0, host_end));
}

// The page and the command endpoint have different origins, so without the allow header the page's
// script could not read the answer.
HeaderList cors_headers() { return {{"Access-Control-Allow-Origin", kAppOrigin}, {"Cache-Control", "no-store"}}; }

void answer(WebKitURISchemeRequest* request, ipc::Response response) {
  // Refusals travel as HTTP statuses with the text as body: a request
  // finished with an error reaches the page only as "Load failed".
  HeaderList headers = cors_headers();
  if (std::string sent = ipc::sent_header_value(response); !sent.empty()) {
    headers.emplace_back(ipc::kSentHeader, std::move(sent));
    // Script sees only a few standard headers of a cross-origin response unless the others are
    // listed here.
    headers.emplace_back("Access-Control-Expose-Headers", ipc::kSentHeader);
  }
  // A bytes response is sent with status 200; the other kinds carry their own status.
  if (response.kind == ipc::Response::Kind::bytes)
    return finish_request(request, 200, "application/octet-stream", headers, bytes_of(std::move(response.bytes)));
  const char* type = response.kind == ipc::Response::Kind::json ? "application/json" : "text/plain; charset=utf-8";
  finish_request(request, response.status(), type, headers, bytes_of(std::move(response.text)));
}

void serve_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* ctx = static_cast<SchemeContext*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);

  // The browser's preflight, sent before a cross-origin POST with headers beyond the simple ones.
  // It is answered here without reaching the dispatcher, and the header names it asks for are
  // echoed back.
  if (method && std::string_view(method) == "OPTIONS") {
    HeaderList h = cors_headers();
    h.emplace_back("Access-Control-Allow-Methods", "POST");
    std::string asked = header_value(host::call_headers(all_headers(request)), "access-control-request-headers");
    h.emplace_back("Access-Control-Allow-Headers", asked.empty() ? "content-type" : asked);
    h.emplace_back("Access-Control-Max-Age", "600");
    return finish_request(request, 204, "text/plain", h, g_bytes_new(nullptr, 0));
  }

  std::string path = path_of(webkit_uri_scheme_request_get_uri(request), kIpcEndpoint);
  // Cut before decoding, so that an encoded question mark stays in the command: /a%3Fb?c becomes
  // a?b.
  if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);

  host::CallRequest in;
  // The path is empty when the URI lies outside the endpoint, and substr(1) would throw on it.
  in.command = url::percent_decode(path.empty() ? "" : path.substr(1));
  in.headers = all_headers(request);
  in.fallback_origin = view_origin(view);
  in.window = ctx->transport->window_of(view);
  in.accept_page = [ctx, view](const std::string& page) { return ctx->transport->accept_page(view, page); };
  in.refuse_announced = [ctx](const std::string& command, std::uint64_t announced) {
    return ctx->app->dispatcher->refuse_body_size(command, announced);
  };
  // Passed as a callback, so the body is read only if take_call asks for it.
  in.read_body = [request](std::optional<std::uint64_t> announced) { return read_request_body(request, announced); };
  auto intake = host::take_call(std::move(in), ctx->app->dispatcher->run_key());
  if (auto* refused = std::get_if<ipc::Response>(&intake)) return answer(request, std::move(*refused));
  ipc::Call call = std::move(std::get<ipc::Call>(intake));

  // The handler may return before the command has finished. This reference keeps the request alive
  // until the destroy function below drops it.
  g_object_ref(request);
  ctx->app->dispatcher->dispatch(std::move(call), [request](ipc::Response r) {
    struct Done {
      WebKitURISchemeRequest* request;
      ipc::Response response;
    };
    // On the heap because the invocation may be queued and run after this callback has returned.
    // The destroy function frees it once the answer is sent.
    auto* done = new Done{request, std::move(r)};
    // Runs at once on the main thread, else is handed over to it.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* d = static_cast<Done*>(p);
          answer(d->request, std::move(d->response));
          return G_SOURCE_REMOVE;
        },
        done,
        [](gpointer p) {
          auto* d = static_cast<Done*>(p);
          g_object_unref(d->request);
          delete d;
        });
  });
}

}  // namespace

Result<std::vector<std::uint8_t>> read_request_body(WebKitURISchemeRequest* request) {
  // Stays empty unless the encoding is Content-Length: libsoup reports length 0 in the other
  // cases, which would look like an announced empty body.
  std::optional<std::uint64_t> declared;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
      h && soup_message_headers_get_encoding(h) == SOUP_ENCODING_CONTENT_LENGTH)
    declared = static_cast<std::uint64_t>(soup_message_headers_get_content_length(h));
  return read_request_body(request, declared);
}

Result<std::vector<std::uint8_t>> read_request_body(WebKitURISchemeRequest* request,
                                                    std::optional<std::uint64_t> declared) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  auto body = host::read_body_stream(in, declared);
  // The getter hands over a reference, or null when the request has no body.
  if (in) g_object_unref(in);
  return body;
}

// Takes over the caller's reference to `body`. The stream holds its own, so the one passed in can
// be dropped as soon as the stream exists.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const HeaderList& headers, GBytes* body) {
  gsize size = 0;
  g_bytes_get_data(body, &size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), soup_status_get_phrase(status));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // With explicit headers WebKit takes the content type from the list.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  // The response takes ownership of the header list, so it is not freed here.
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void register_schemes(WebKitWebContext* context, SchemeContext* scheme) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_app_request, scheme, nullptr);
  webkit_web_context_register_uri_scheme(context, kIpcScheme, serve_ipc_request, scheme, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure keeps the page's calls to the command scheme from being blocked as mixed content;
  // CORS-enabled permits cross-origin requests to it.
  for (const char* s : {kAppScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s);
  }
}

}  // namespace vantel::gtk
