/*
 * Works out the next hop of a redirected request in two steps. redirect_target reads the answer
 * and resolves its Location; follow_redirect then rewrites the same request in place, so a header
 * dropped at one hop stays dropped on later ones. The gateway classifies the target between the
 * two calls.
 */
#include "commands/gateway_redirect.h"

#include <algorithm>
#include <string_view>

#include "net/http_message.h"

namespace vantel::commands {
namespace {

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The headers that describe a request body, dropped with the body.
bool is_body_header(std::string_view lower_name) {
  return lower_name == "content-type" || lower_name == "content-encoding" || lower_name == "content-language" ||
         lower_name == "content-location";
}

void drop_headers(net::HeaderList& headers, bool (*drop)(std::string_view)) {
  headers.erase(
      std::remove_if(headers.begin(), headers.end(), [&](const auto& h) { return drop(net::ascii_lower(h.first)); }),
      headers.end());
}

}  // namespace

std::optional<Result<url::Url>> redirect_target(const net::HttpHead& head, const url::Url& from) {
  if (!is_redirect_status(head.status)) return std::nullopt;
  // The first Location decides, even when it does not parse; later ones are not looked at.
  for (const auto& [name, value] : head.headers) {
    if (net::ascii_lower(name) != "location") continue;
    auto to = url::parse(value, &from);
    if (!to) return Result<url::Url>(fail("zły adres przekierowania: " + to.error()));
    return Result<url::Url>(std::move(*to));
  }
  return std::nullopt;
}

void follow_redirect(net::HttpRequest& request, int status, const url::Url& from, const url::Url& to) {
  // A 302 turns POST into GET but leaves PUT as it is, while a 303 turns both into GET.
  bool to_get = ((status == 301 || status == 302) && request.method == "POST") ||
                (status == 303 && request.method != "GET" && request.method != "HEAD");
  if (to_get) {
    request.method = "GET";
    request.body.reset();
    drop_headers(request.headers, is_body_header);
  }
  // The gateway passes the hop that just answered as `from`, not the page's first address.
  if (from.origin() != to.origin())
    drop_headers(request.headers, [](std::string_view n) { return n == "authorization"; });
  request.url = to.href(true);
}

}  // namespace vantel::commands
