/*
 * Turns the page's JSON argument into a typed request and builds the header list to send.
 * arg_aws_request stops at the first missing or mistyped field; gateway_headers then filters the
 * page's headers and adds the gateway's own. The method and the Base64 text are only checked to be
 * strings here; aws_fetch validates them before it sends.
 */
#include "commands/gateway_request.h"

#include <array>

#include "net/http_message.h"

namespace vantel::commands {
namespace {

// Entries must be lower case: the comparison is exact, and names are lower-cased before the
// lookup.
constexpr std::array<std::string_view, 8> kDroppedRequestHeaders = {
    "host", "content-length", "connection", "origin", "referer", "cookie", "accept-encoding", "transfer-encoding"};

std::string field_error(const ipc::Invocation& inv, std::string_view arg, std::string reason) {
  return ipc::invalid_args(inv.command, arg, reason);
}

Result<std::string> string_field(const ipc::Invocation& inv, std::string_view arg, const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail(field_error(inv, arg, std::string("missing field `") + key + "`"));
  // A null is a wrong type here, unlike in body_b64, where it means no body.
  if (!it->is_string())
    return fail(field_error(inv, arg, std::string("invalid type for field `") + key + "`, expected a string"));
  return it->get<std::string>();
}

}  // namespace

Result<AwsRequest> arg_aws_request(const ipc::Invocation& inv, std::string_view name) {
  auto obj = ipc::arg_object(inv, name);
  if (!obj) return fail(obj.error());
  AwsRequest req;
  auto url = string_field(inv, name, *obj, "url");
  if (!url) return fail(url.error());
  req.url = std::move(*url);
  auto method = string_field(inv, name, *obj, "method");
  if (!method) return fail(method.error());
  req.method = std::move(*method);

  auto headers = obj->find("headers");
  if (headers == obj->end()) return fail(field_error(inv, name, "missing field `headers`"));
  if (!headers->is_array())
    return fail(field_error(inv, name, "invalid type for field `headers`, expected a sequence"));
  for (const auto& h : *headers) {
    // The size is tested before the elements are indexed; one bad pair, such as ["accept", 1],
    // fails the whole request.
    if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
      return fail(field_error(inv, name, "invalid value in field `headers`, expected a pair of strings"));
    req.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
  }

  auto body = obj->find("body_b64");
  // An empty string is kept, unlike a missing or null field, so aws_fetch still decodes it.
  if (body != obj->end() && !body->is_null()) {
    if (!body->is_string()) return fail(field_error(inv, name, "invalid type for field `body_b64`, expected a string"));
    req.body_b64 = body->get<std::string>();
  }
  return req;
}

bool is_dropped_request_header(std::string_view lower_name) {
  for (auto d : kDroppedRequestHeaders)
    if (d == lower_name) return true;
  return false;
}

net::HeaderList gateway_headers(const AwsRequest& req, const std::string& site_origin) {
  net::HeaderList out;
  // The page's own origin and referer are dropped in the loop, so each appears once.
  out.emplace_back("origin", site_origin);
  out.emplace_back("referer", site_origin + "/");
  for (const auto& [name, value] : req.headers) {
    std::string lower = net::ascii_lower(name);
    if (is_dropped_request_header(lower)) continue;
    out.emplace_back(std::move(lower), value);
  }
  return out;
}

}  // namespace vantel::commands
