// The gateway's request record as the page sends it, and the request the
// HTTPS client sends in its place.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/invocation.h"
#include "net/http_client.h"
#include "util/url.h"

namespace vantel::commands {

struct AwsRequest {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body_b64;
};

// Reads the `req` argument; a missing or mistyped field is refused with the
// channel's invalid-args text.
Result<AwsRequest> arg_aws_request(const ipc::Invocation& inv, std::string_view name);

// Page headers the gateway never passes on: the client frames the message
// itself, and the origin, referer and cookies are the application's, not
// the page's.
bool is_dropped_request_header(std::string_view lower_name);

// `origin` and `referer` from the site first, then the page's headers in
// their order (appended, so repeated names stay repeated) minus the
// dropped ones.
net::HeaderList gateway_headers(const AwsRequest& req, const std::string& site_origin);

}  // namespace vantel::commands
