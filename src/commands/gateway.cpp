#include "commands/gateway.h"

#include <memory>
#include <mutex>

#include "commands/gateway_hosts.h"
#include "commands/gateway_request.h"
#include "commands/response_cache.h"
#include "commands/session.h"
#include "lib/clock.h"
#include "net/connectivity.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "util/base64.h"

namespace vantel::commands {
namespace {

struct GatewayConfig {
  HostLists lists;
  std::string site_origin;
};

Json end_event() { return Json{{"type", "end"}}; }

// The chunk message as text: Base64 needs no escaping, and a large piece
// is not worth a JSON tree.
std::string chunk_text(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4 + 28);
  out += R"({"type":"chunk","b64":")";
  base64::encode_append(out, bytes);
  out += R"("})";
  return out;
}

Json head_event(const net::HttpHead& head) {
  Json pairs = Json::array();
  for (const auto& [name, value] : head.headers) {
    if (!net::is_visible_ascii(value)) continue;
    pairs.push_back(Json::array({net::ascii_lower(name), value}));
  }
  Json j = Json::object();
  j["type"] = "head";
  j["status"] = head.status;
  j["status_text"] = std::string(net::reason_phrase(head.status));
  j["headers"] = std::move(pairs);
  return j;
}

// The answer's first content-type value, when the pages could be shown it.
std::optional<std::string> content_type_of(const net::HttpHead& head) {
  for (const auto& [name, value] : head.headers) {
    if (net::ascii_lower(name) != "content-type") continue;
    if (!net::is_visible_ascii(value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

void send_refusal(const ipc::Channel& channel, const GatewayRefusal& r) {
  (void)channel.send(refusal_head(r));
  (void)channel.send_text(refusal_chunk(r));
  (void)channel.send(end_event());
}

// --- the running-stream registry ---

void register_stream(AppState& s, const StreamKey& key) {
  s.cancelled_streams.with([&](StreamRegistry& r) { r.running.insert(key); });
}

void unregister_stream(AppState& s, const StreamKey& key) {
  s.cancelled_streams.with([&](StreamRegistry& r) {
    auto it = r.running.find(key);
    if (it != r.running.end()) r.running.erase(it);
    if (r.running.count(key) == 0) r.cancelled.erase(key);
  });
}

// Takes a pending cancellation of this stream, if there is one. An unusable
// lock reads as not cancelled.
bool take_cancellation(AppState& s, const StreamKey& key) {
  return s.cancelled_streams.with([&](StreamRegistry& r) { return r.cancelled.erase(key) != 0; }).value_or(false);
}

// Marks a running stream of the calling page as cancelled; a cancellation
// for a stream that is not running (ended already, or never started) is
// dropped.
void cancel_stream(AppState& s, const StreamKey& key) {
  s.cancelled_streams.with([&](StreamRegistry& r) {
    if (r.running.count(key) != 0) r.cancelled.insert(key);
  });
}

// One stream from the moment it is handed to the HTTPS client. Its
// callbacks run on the network thread, one at a time.
struct Stream {
  std::weak_ptr<AppState> state;
  ipc::HostPort* host = nullptr;
  ipc::Channel channel;
  ipc::Respond respond;
  StreamKey key;
  url::Url address;
  HostClass host_class = HostClass::api;
  bool is_get = false;

  bool head_sent = false;
  int status = 0;
  bool caching = false;
  std::optional<std::string> content_type;
  std::vector<std::uint8_t> buffer;
  bool finished = false;

  // Every way a stream ends comes here once: the identifier stops being
  // running (taking any cancellation with it) and the command resolves.
  void finish() {
    if (finished) return;
    finished = true;
    if (auto s = state.lock()) unregister_stream(*s, key);
    if (respond) respond(ipc::Value{Json(nullptr)});
  }

  bool cancelled() {
    auto s = state.lock();
    return !s || take_cancellation(*s, key);
  }

  bool on_head(const net::HttpHead& head) {
    head_sent = true;
    status = head.status;
    (void)channel.send(head_event(head));
    caching = is_get && host_class == HostClass::api && head.status >= 200 && head.status <= 299;
    content_type = content_type_of(head);
    if (cancelled()) return stop();
    return true;
  }

  bool on_piece(std::string_view piece) {
    if (caching) {
      if (buffer.size() + piece.size() > kCacheMaxBody) {
        caching = false;
        std::vector<std::uint8_t>().swap(buffer);
      } else {
        buffer.insert(buffer.end(), piece.begin(), piece.end());
      }
    }
    if (!channel.send_text(chunk_text(piece))) return stop();
    if (cancelled()) return stop();
    return true;
  }

  void on_end() {
    (void)channel.send(end_event());
    if (caching && !buffer.empty()) {
      if (auto s = state.lock()) {
        std::string key_text = cache_key(address);
        auto code = static_cast<std::uint16_t>(status);
        s->db.with([&](db::Connection& c) {
          (void)cache_put(c.get(), key_text, code, content_type, buffer, now_seconds());
        });
      }
    }
    finish();
  }

  void on_failure(const net::Failure& f) {
    if (head_sent) {
      // The head is out: a body that breaks off can only end the stream.
      (void)channel.send(end_event());
      finish();
      return;
    }
    if (f.kind == net::FailureKind::connect || f.kind == net::FailureKind::timeout) {
      if (auto s = state.lock()) {
        std::string host_text = address.has_host() ? address.hostname() : "?";
        net::set_online(*s, host, false, "zapytanie do " + host_text + ": brak połączenia", false);
        net::request_recheck(*s);
      }
      send_refusal(channel, kNoInternet);
    } else {
      send_refusal(channel, kConnectionError);
    }
    finish();
  }

  bool stop() {
    finish();
    return false;
  }
};

void aws_fetch(App& app, const GatewayConfig& config, ipc::Invocation& inv, ipc::Respond respond) {
  auto req = arg_aws_request(inv, "req");
  if (!req) return respond(fail(req.error()));
  auto stream_id = ipc::arg_u32(inv, "streamId");
  if (!stream_id) return respond(fail(stream_id.error()));
  auto channel = ipc::arg_channel(inv, "onEvent");
  if (!channel) return respond(fail(channel.error()));

  std::shared_ptr<AppState> state = app.state;
  StreamKey key{inv.page, *stream_id};
  // Running from here on, so that a cancellation that comes while the
  // request is checked or sent is acted on once the head is out.
  register_stream(*state, key);
  auto refuse = [&](const GatewayRefusal& r) {
    send_refusal(*channel, r);
    unregister_stream(*state, key);
    respond(ipc::Value{Json(nullptr)});
  };
  auto reject = [&](std::string_view message) {
    unregister_stream(*state, key);
    respond(fail(std::string(message)));
  };

  // 1. The address.
  auto address = url::parse(req->url);
  if (!address) return refuse(kBadAddress);

  // 2. The online flag and the login, each read once.
  bool online = state->online.load();
  std::int64_t now = now_seconds();
  bool logged_in = state->session
                       .with([&](std::optional<IdentityClaims>& c) { return session_info(c, now).logged_in; })
                       .value_or(false);

  // 3. The allow-list.
  auto host_class = classify_address(*address, config.lists);
  if (!host_class) {
    std::string host_text = address->has_host() ? address->hostname() : "?";
    state->db.with([&](db::Connection& c) { (void)net::log_connection(c.get(), "odmowa", "host spoza listy: " + host_text); });
    return refuse(kBlockedAddress);
  }
  // 4., 5. Calls that cannot succeed.
  if (!online) return refuse(kNoInternet);
  if (*host_class == HostClass::api && !logged_in) return refuse(kLogInFirst);

  // 6. The method.
  if (!net::is_token(req->method)) return reject(kBadMethod);

  // 7. The request.
  net::HttpRequest request;
  request.method = req->method;
  request.url = address->href(true);
  request.headers = gateway_headers(*req, config.site_origin);

  // 8. The body.
  if (req->body_b64) {
    auto body = base64::decode(*req->body_b64);
    if (!body) return reject(kBadBody);
    request.body = std::move(*body);
  }

  // 9.-13. Sending and streaming, on the network thread from here on.
  auto stream = std::make_shared<Stream>();
  stream->state = state;
  stream->host = app.dispatcher->host();
  stream->channel = *channel;
  stream->respond = std::move(respond);
  stream->key = key;
  stream->address = std::move(*address);
  stream->host_class = *host_class;
  stream->is_get = req->method == "GET";

  net::StreamCallbacks cb;
  cb.on_head = [stream](const net::HttpHead& head) { return stream->on_head(head); };
  cb.on_piece = [stream](std::string_view piece) { return stream->on_piece(piece); };
  cb.on_end = [stream] { stream->on_end(); };
  cb.on_failure = [stream](const net::Failure& f) { stream->on_failure(f); };
  state->client->start(std::move(request), std::move(cb));
}

}  // namespace

Json refusal_head(const GatewayRefusal& r) {
  Json j = Json::object();
  j["type"] = "head";
  j["status"] = r.status;
  j["status_text"] = "";
  j["headers"] = Json::array({Json::array({"content-type", "application/json; charset=utf-8"})});
  return j;
}

std::string refusal_chunk(const GatewayRefusal& r) {
  Json body = Json::object();
  body["error"] = std::string(r.error);
  body["message"] = std::string(r.message);
  return chunk_text(body.dump());
}

void register_gateway_commands(App& app) {
  auto config = std::make_shared<GatewayConfig>(GatewayConfig{host_lists(app.settings), app.settings.site_origin});
  app.dispatcher->add(ipc::deferred_command("aws_fetch", [&app, config](ipc::Invocation& inv, ipc::Respond respond) {
    aws_fetch(app, *config, inv, std::move(respond));
  }));
  app.dispatcher->add(ipc::sync_command("aws_cancel", [&app](ipc::Invocation& inv) -> ipc::Outcome {
    auto id = ipc::arg_u32(inv, "streamId");
    if (!id) return fail(id.error());
    cancel_stream(*app.state, StreamKey{inv.page, *id});
    return ipc::Value{Json(nullptr)};
  }));
}

}  // namespace vantel::commands
