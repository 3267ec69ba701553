// The one HTTPS client of the program: a curl multi handle driven by one
// network thread, so every request shares one connection pool and any number
// of answers can stream at once without holding a thread each.
//
// A request is started with callbacks that all run on the network thread:
// the head once the final answer's status line and headers are complete
// (redirects already followed, unless the caller follows them itself), then
// one call per body piece as curl delivers it, then either the end or a
// failure. A callback that returns false stops the transfer and nothing
// further is called.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/settings.h"
#include "net/client_config.h"
#include "util/result.h"

namespace vantel::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class FailureKind {
  connect,  // the connection could not be made (name, TCP, TLS handshake, proxy)
  timeout,  // a time limit ran out while the network was being used
  // The time limit ran out while the request still waited in the client's
  // own queue (a busy host's connections all taken): no evidence about the
  // network at all.
  waited,
  other,
};

struct Failure {
  FailureKind kind = FailureKind::other;
  std::string message;
};

// Connections open at once to one host; more requests to it wait for one
// of them, in the client's own queue, and their connect time starts only
// when they leave it. Multiplexed (HTTP/2) requests share a connection.
// (curl counts them per connection target: behind a proxy, per proxy.)
inline constexpr long kMaxConnectionsPerHost = 16;

// Redirects followed in a row before a request fails, by the client or by a
// caller that follows them itself.
inline constexpr int kMaxRedirects = 10;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent after the client's own headers, in order; a name the client also
  // sets (user-agent, accept) replaces the client's value.
  HeaderList headers;
  // Shared, so that a caller that sends the same body again (a redirect
  // that keeps it) holds it once.
  std::shared_ptr<const std::vector<std::uint8_t>> body;
  // Limit on the whole exchange; none unless the caller sets one.
  std::optional<std::chrono::milliseconds> timeout;
  // Whether the client follows redirects (at most kMaxRedirects). A caller
  // that checks every address itself turns this off and gets each redirect
  // answer as the head.
  bool follow_redirects = true;
};

struct HttpHead {
  int status = 0;
  HeaderList headers;  // names as the server wrote them, one pair per line
};

struct StreamCallbacks {
  std::function<bool(const HttpHead&)> on_head;
  // Asked before each body piece: true holds the transfer (nothing more is
  // read from the connection, so the server is slowed down by the transport
  // itself) until resume() is called for it. The piece is kept and delivered
  // after the resume.
  std::function<bool()> hold;
  std::function<bool(std::string_view piece)> on_piece;
  std::function<void()> on_end;
  // Before the head: the request could not be sent. After it: the body
  // could not be read to its end.
  std::function<void(const Failure&)> on_failure;
  // The transfer was taken off by cancel() while it was still under way.
  std::function<void()> on_cancelled;
};

using RequestId = std::uint64_t;

class HttpClient {
 public:
  struct Engine;
  explicit HttpClient(std::shared_ptr<Engine> engine);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Queues the request for the network thread and returns at once.
  RequestId start(HttpRequest request, StreamCallbacks callbacks);
  // Stops a request from any thread: the network thread closes its
  // connection as soon as it wakes, whether or not the server is sending.
  // Then only on_cancelled runs, if the request was still under way; no other
  // callback of it runs afterwards (one already running finishes first).
  void cancel(RequestId id);
  // Lets a transfer held by its `hold` callback read on; from any thread.
  // A transfer that is not held is not affected.
  void resume(RequestId id);

 private:
  std::shared_ptr<Engine> engine_;
};

Result<std::shared_ptr<HttpClient>> make_http_client(const ClientConfig& config);
Result<std::shared_ptr<HttpClient>> make_http_client(const AppSettings& settings, const ClientExtras& extras,
                                                     std::function<std::string(const std::string&)> system_proxy);

// The proxy for `url` under the proxy variables, in the order curl and most
// tools read them: the scheme's own variable (https_proxy or HTTPS_PROXY,
// http_proxy or HTTP_PROXY), then all_proxy or ALL_PROXY. Empty when none is set.
std::string proxy_from_environment(std::string_view scheme, const std::function<const char*(const char*)>& getenv);

}  // namespace vantel::net
