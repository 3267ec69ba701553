// Redirects as a browser's fetch follows them. The gateway follows them
// itself, one hop at a time, so that every address it sends to passes the
// allow-list before anything reaches it.
#pragma once
#include <optional>

#include "net/http_client.h"
#include "util/result.h"
#include "util/url.h"

namespace vantel::commands {

// Where a redirect answer points, resolved against the address that gave
// it. Nothing when the answer is no redirect (not 301, 302, 303, 307 or 308,
// or without a Location): it is then the answer itself. An error when the
// Location is no address.
std::optional<Result<url::Url>> redirect_target(const net::HttpHead& head, const url::Url& from);

// Turns `request` into the next hop's: 301 and 302 after a POST, and 303
// after anything but GET or HEAD, go on as a GET without the body and its
// headers; 307 and 308 keep method and body. Going to another origin drops
// the page's authorization.
void follow_redirect(net::HttpRequest& request, int status, const url::Url& from, const url::Url& to);

}  // namespace vantel::commands
