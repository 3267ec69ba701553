#include "commands/gateway.h"

#include <memory>
#include <mutex>

#include "commands/gateway_flow.h"
#include "commands/gateway_hosts.h"
#include "commands/gateway_redirect.h"
#include "commands/gateway_request.h"
#include "commands/gateway_streams.h"
#include "commands/response_cache.h"
#include "commands/session.h"
#include "lib/clock.h"
#include "net/connectivity.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "util/ascii.h"
#include "util/base64.h"

namespace vantel::commands {
namespace {

struct GatewayConfig {
  HostLists lists;
  std::string site_origin;
};

// The streams that are running and the pages' cancellations, shared by the
// gateway's commands and the page watcher for as long as they exist.
using RunningStreams = Guarded<StreamRegistry>;

Json end_event() { return Json{{"type", "end"}}; }

// Sent instead of "end" when the answer breaks off after its head.
Json cut_event() { return Json{{"type", "error"}, {"message", std::string(kBodyCut)}}; }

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
    if (!is_visible_ascii(value)) continue;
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
    if (!is_visible_ascii(value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

void send_refusal(const ipc::Channel& channel, const GatewayRefusal& r) {
  (void)channel.send(refusal_head(r));
  (void)channel.send_text(refusal_chunk(r));
  (void)channel.send(end_event());
}

// The connection-log row of an address the allow-list refuses (the page's,
// or one a redirect points to).
void log_refused_address(AppState& s, const url::Url& address) {
  std::string host_text = address.has_host() ? address.hostname() : "?";
  s.db.with([&](db::Connection& c) { (void)net::log_connection(c.get(), "odmowa", "host spoza listy: " + host_text); });
}

void stop_transfers(net::HttpClient& client, const std::vector<std::uint64_t>& transfers) {
  for (auto t : transfers) client.cancel(t);
}

bool logged_in(AppState& s) {
  std::int64_t now = now_seconds();
  return s.session.with([&](std::optional<IdentityClaims>& c) { return session_info(c, now).logged_in; })
      .value_or(false);
}

// A stream the registry does not know, because its lock was unusable: it
// runs as if never cancelled.
constexpr std::uint64_t kUnregistered = ~std::uint64_t{0};

// One stream from the moment its checks passed. The network callbacks run on
// the network thread, one at a time; each hop is sent from the worker pool
// (the desktop's proxy resolver may take its time), after the previous hop's
// transfer has stopped. So no two steps of one stream ever run at once.
struct Stream : std::enable_shared_from_this<Stream> {
  std::weak_ptr<AppState> state;
  std::weak_ptr<net::HttpClient> client;
  std::shared_ptr<RunningStreams> running;
  ipc::HostPort* host = nullptr;
  ipc::Dispatcher* dispatcher = nullptr;
  std::shared_ptr<const GatewayConfig> config;
  ipc::Channel channel;
  std::string page;
  std::uint32_t stream_id = 0;
  std::uint64_t serial = kUnregistered;
  std::shared_ptr<FlowTable> flows;
  std::shared_ptr<StreamFlow> flow = std::make_shared<StreamFlow>();
  url::Url address;                       // the page's address, the cache key
  HostClass host_class = HostClass::api;  // the current hop's
  bool is_get = false;

  url::Url hop;              // the address now being sent to
  net::HttpRequest request;  // its request, the base of the next hop's
  int redirects = 0;

  bool head_sent = false;
  int status = 0;
  bool caching = false;
  std::optional<std::string> content_type;
  std::vector<std::uint8_t> buffer;
  bool finished = false;

  // Every way a stream ends comes here once: the stream stops running.
  void finish() {
    if (finished) return;
    finished = true;
    flows->remove(page, stream_id, flow.get());
    if (state.lock()) running->with([&](StreamRegistry& r) { end_stream(r, page, serial); });
  }

  bool cancelled() {
    auto s = state.lock();
    if (!s) return true;
    return running->with([&](StreamRegistry& r) { return stream_cancelled(r, page, serial); }).value_or(false);
  }

  // Sends the current hop, unless the page cancelled the stream meanwhile.
  void send() {
    auto s = state.lock();
    auto c = client.lock();
    if (!s || !c || cancelled()) return finish();
    auto self = shared_from_this();
    net::StreamCallbacks cb;
    cb.on_head = [self](const net::HttpHead& head) { return self->on_head(head); };
    cb.hold = [self] { return self->flow->hold(); };
    cb.on_piece = [self](std::string_view piece) { return self->on_piece(piece); };
    cb.on_end = [self] { self->on_end(); };
    cb.on_failure = [self](const net::Failure& f) { self->on_failure(f); };
    cb.on_cancelled = [self] { self->finish(); };
    net::RequestId id = c->start(request, std::move(cb));
    flow->transfer = id;
    // A cancellation between the check above and here finds no transfer to
    // stop yet: it is stopped here instead.
    bool wanted = running->with([&](StreamRegistry& r) { return attach_transfer(r, page, serial, id); }).value_or(true);
    if (!wanted) c->cancel(id);
  }

  // A redirect, taken up on the worker pool: the address it points to must
  // pass the allow-list before anything is sent there.
  // Every hop passes the checks the page's own address passed: the
  // allow-list, the online flag and the login its host class needs.
  void redirect(int redirect_status, Result<url::Url> target) {
    auto s = state.lock();
    if (!s || cancelled()) return finish();
    if (!target || ++redirects > net::kMaxRedirects) return refuse(kConnectionError);
    auto target_class = classify_address(*target, config->lists);
    if (!target_class) {
      log_refused_address(*s, *target);
      return refuse(kBlockedAddress);
    }
    if (!s->online.load()) return refuse(kNoInternet);
    if (*target_class == HostClass::api && !logged_in(*s)) return refuse(kLogInFirst);
    follow_redirect(request, redirect_status, hop, *target);
    hop = std::move(*target);
    host_class = *target_class;
    send();
  }

  void refuse(const GatewayRefusal& r) {
    send_refusal(channel, r);
    finish();
  }

  bool on_head(const net::HttpHead& head) {
    if (auto target = redirect_target(head, hop)) {
      // The page sees only the last answer; this transfer stops here.
      auto self = shared_from_this();
      dispatcher->post(
          [self, code = head.status, t = std::move(*target)]() mutable { self->redirect(code, std::move(t)); });
      return false;
    }
    head_sent = true;
    status = head.status;
    (void)channel.send(head_event(head));
    // Decided by the answer's own hop: a read that was redirected to the
    // sign-in host is not an API answer, whatever the page asked first.
    caching =
        is_get && request.method == "GET" && host_class == HostClass::api && head.status >= 200 && head.status <= 299;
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
    flow->delivered(piece.size());
    if (!channel.send_text(chunk_text(piece))) {
      // The page is gone, or its queue is full (it stopped taking its
      // messages): the body would have a hole, so it breaks off instead.
      (void)channel.send(cut_event());
      return stop();
    }
    if (cancelled()) return stop();
    return true;
  }

  // The answer is stored before the page hears of its end, so a read the
  // page makes next already finds it.
  void on_end() {
    if (caching && !buffer.empty()) {
      if (auto s = state.lock()) {
        std::string key_text = cache_key(address);
        auto code = static_cast<std::uint16_t>(status);
        s->db.with(
            [&](db::Connection& c) { (void)cache_put(c.get(), key_text, code, content_type, buffer, now_seconds()); });
      }
    }
    (void)channel.send(end_event());
    finish();
  }

  void on_failure(const net::Failure& f) {
    if (head_sent) {
      // The head is out: the page's body read fails, as a browser's own
      // fetch does when the answer breaks off. Nothing is cached.
      (void)channel.send(cut_event());
      finish();
      return;
    }
    // Only evidence about the network marks the app offline: a request that
    // timed out in the client's own queue says nothing about it.
    if (f.kind == net::FailureKind::connect || f.kind == net::FailureKind::timeout) {
      if (auto s = state.lock()) {
        std::string host_text = hop.has_host() ? hop.hostname() : "?";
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

// The call is answered as soon as its stream is under way: the answer
// carries only a refusal of the call itself, and the stream's messages all
// go over its channel. So no call stays open for as long as its stream runs
// (a browser that carries the calls allows few open requests per host, and
// the page's aws_read and aws_cancel must never wait behind them).
void aws_fetch(const GatewayServices& services, const std::shared_ptr<RunningStreams>& running,
               const std::shared_ptr<FlowTable>& flows, const std::shared_ptr<const GatewayConfig>& config,
               ipc::Invocation& inv, ipc::Respond respond) {
  auto req = arg_aws_request(inv, "req");
  if (!req) return respond(fail(req.error()));
  auto stream_id = ipc::arg_u32(inv, "streamId");
  if (!stream_id) return respond(fail(stream_id.error()));
  auto channel = ipc::arg_channel(inv, "onEvent");
  if (!channel) return respond(fail(channel.error()));

  std::shared_ptr<AppState> state = services.state.get();
  std::string page = inv.page;
  // Running from here on, so that a cancellation that comes while the
  // request is checked or sent stops it. One that came before this call did
  // (it may overtake the call on its way) means the stream never starts.
  std::uint64_t serial =
      running->with([&](StreamRegistry& r) { return admit_stream(r, page, *stream_id); }).value_or(kUnregistered);
  if (serial == 0) return respond(ipc::Value{Json(nullptr)});
  auto leave = [&] { running->with([&](StreamRegistry& r) { end_stream(r, page, serial); }); };
  auto refuse = [&](const GatewayRefusal& r) {
    send_refusal(*channel, r);
    leave();
    respond(ipc::Value{Json(nullptr)});
  };
  auto reject = [&](std::string_view message) {
    leave();
    respond(fail(std::string(message)));
  };

  // 1. The address.
  auto address = url::parse(req->url);
  if (!address) return refuse(kBadAddress);

  // 2. The online flag and the login, each read once.
  bool online = state->online.load();
  bool signed_in = logged_in(*state);

  // 3. The allow-list.
  auto host_class = classify_address(*address, config->lists);
  if (!host_class) {
    log_refused_address(*state, *address);
    return refuse(kBlockedAddress);
  }
  // 4., 5. Calls that cannot succeed.
  if (!online) return refuse(kNoInternet);
  if (*host_class == HostClass::api && !signed_in) return refuse(kLogInFirst);

  // 6. The method.
  if (!net::is_token(req->method)) return reject(kBadMethod);

  // 7. The request. Redirects are followed here, hop by hop, not by the
  // client: each address must pass the allow-list before it is sent to.
  net::HttpRequest request;
  request.method = req->method;
  request.url = address->href(true);
  request.headers = gateway_headers(*req, config->site_origin);
  request.follow_redirects = false;

  // 8. The body.
  if (req->body_b64) {
    auto body = base64::decode(*req->body_b64);
    if (!body) return reject(kBadBody);
    request.body = std::make_shared<const std::vector<std::uint8_t>>(std::move(*body));
  }

  // 9.-13. Sending and streaming.
  auto stream = std::make_shared<Stream>();
  stream->state = state;
  stream->client = services.client.get();
  stream->running = running;
  stream->host = services.dispatcher.host();
  stream->dispatcher = &services.dispatcher;
  stream->config = config;
  stream->channel = *channel;
  stream->page = std::move(page);
  stream->stream_id = *stream_id;
  stream->serial = serial;
  stream->flows = flows;
  flows->add(stream->page, *stream_id, stream->flow);
  stream->hop = *address;
  stream->address = std::move(*address);
  stream->host_class = *host_class;
  stream->is_get = req->method == "GET";
  stream->request = std::move(request);
  stream->send();
  respond(ipc::Value{Json(nullptr)});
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

void register_gateway_commands(const GatewayServices& services) {
  auto config = std::make_shared<const GatewayConfig>(
      GatewayConfig{host_lists(services.settings), services.settings.site_origin});
  auto running = std::make_shared<RunningStreams>();
  auto flows = std::make_shared<FlowTable>();
  services.dispatcher.add(ipc::deferred_command(
      "aws_fetch", [services, running, flows, config](ipc::Invocation& inv, ipc::Respond respond) {
        aws_fetch(services, running, flows, config, inv, std::move(respond));
      }));
  // The page has read `read` bytes of the stream's body: a stream that was
  // holding its transfer for it goes on.
  services.dispatcher.add(
      ipc::sync_command("aws_read", [client = services.client, flows](ipc::Invocation& inv) -> ipc::Outcome {
        auto id = ipc::arg_u32(inv, "streamId");
        if (!id) return fail(id.error());
        auto read = ipc::arg_u53(inv, "read");
        if (!read) return fail(read.error());
        auto flow = flows->find(inv.page, *id);
        if (flow && flow->read_up_to(*read) && client.get()) client->resume(flow->transfer);
        return ipc::Value{Json(nullptr)};
      }));
  services.dispatcher.add(
      ipc::sync_command("aws_cancel", [client = services.client, running](ipc::Invocation& inv) -> ipc::Outcome {
        auto id = ipc::arg_u32(inv, "streamId");
        if (!id) return fail(id.error());
        auto transfers = running->with([&](StreamRegistry& r) { return cancel_streams(r, inv.page, *id); });
        if (transfers && client.get()) stop_transfers(*client, *transfers);
        return ipc::Value{Json(nullptr)};
      }));
  // A page that goes away (navigated, reloaded, closed) takes its streams
  // with it, also those whose server is silent.
  if (ipc::HostPort* host = services.dispatcher.host()) {
    host->watch_pages([state = services.state, client = services.client, running, flows](const std::string& page) {
      flows->forget_page(page);
      if (!state.get() || !client.get()) return;
      auto transfers = running->with([&](StreamRegistry& r) { return forget_page(r, page); });
      if (transfers) stop_transfers(*client, *transfers);
    });
  }
}

}  // namespace vantel::commands
