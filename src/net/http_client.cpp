#include "net/http_client.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "net/http1_answer.h"
#include "net/http_message.h"
#include "net/stale_connection.h"

namespace vantel::net {
namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kKeepAliveIdleSeconds = 15;
constexpr long kKeepAliveIntervalSeconds = 15;
constexpr int kKeepAliveProbes = 3;
// Bigger reads than curl's 16 KiB default: fewer, larger pieces for big
// answers; a live stream's small writes still arrive one by one.
constexpr long kReceiveBufferBytes = 64 * 1024;
// How long a loaded CA store serves new connections: loading the system
// bundle costs tens of milliseconds of the network thread's time, far more
// than the handshake itself.
constexpr long kCaCacheSeconds = 3600;

FailureKind classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return FailureKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: return FailureKind::connect;
    default: return FailureKind::other;
  }
}

#if LIBCURL_VERSION_NUM < 0x080900
// curl learned CURLOPT_TCP_KEEPCNT only in 8.9; before that the probe count
// is set on the socket directly.
int set_keepalive_count(void*, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    int count = kKeepAliveProbes;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);  // best effort (not TCP: ignored)
  }
  return CURL_SOCKOPT_OK;
}
#endif

std::string env_first(const std::function<const char*(const char*)>& getenv, std::initializer_list<const char*> names) {
  if (!getenv) return {};
  for (const char* n : names) {
    const char* v = getenv(n);
    if (v && *v) return v;
  }
  return {};
}

}  // namespace

std::string proxy_from_environment(std::string_view scheme, const std::function<const char*(const char*)>& getenv) {
  std::string own;
  if (scheme == "https") own = env_first(getenv, {"https_proxy", "HTTPS_PROXY"});
  if (scheme == "http") own = env_first(getenv, {"http_proxy", "HTTP_PROXY"});
  if (!own.empty()) return own;
  return env_first(getenv, {"all_proxy", "ALL_PROXY"});
}

// The second try of a request whose answer curl refused whole for one odd
// line in its head: curl makes the connection (name, proxy tunnel, TLS and
// its checks, all with the request's own options) and stops there; the
// request is written and its answer read by the client's own reader, which
// drops such a line. The connection is the exchange's alone (its own
// connection cache, so no other transfer can reuse or prune it) and is
// closed with it.
struct OwnReading {
  CURLSH* connections = nullptr;
  Http1AnswerReader reader;
  std::string request;
  std::size_t sent = 0;
  bool connected = false;
  bool head_delivered = false;
  bool want_write = false;
  bool busy = false;  // stopped reading with bytes perhaps still buffered
  curl_socket_t fd = CURL_SOCKET_BAD;
  std::string kept;  // body bytes read but held back (flow control)
  std::optional<std::chrono::steady_clock::time_point> deadline;

  explicit OwnReading(bool answer_to_head) : reader(answer_to_head) {}
};

struct Transfer {
  HttpClient::Engine* engine = nullptr;
  RequestId id = 0;
  CURL* easy = nullptr;
  HttpRequest request;
  StreamCallbacks callbacks;
  curl_slist* header_lines = nullptr;
  std::string proxy;
  std::optional<Failure> refused;  // failed before it could be sent

  // The answer being read; reset at every status line, since redirects and
  // informational answers come through the same callbacks first.
  int status = 0;
  HeaderList headers;
  bool saw_location = false;
  bool head_done = false;  // the final answer's blank line was read
  bool stopped = false;
  bool malformed = false;  // body bytes came before the head ended
  bool broken = false;     // a callback failed (memory ran out)
  bool held = false;       // paused by its hold callback
  // Evidence that the request reached the network: a socket it opened, or
  // a pooled connection it was given.
  bool reached_network = false;
  // The pooled connection it was given held bytes nobody asked for; it is
  // sent again on a new connection (nothing of it was sent yet).
  bool retry_fresh = false;
  bool fresh = false;
  char error[CURL_ERROR_SIZE] = {};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::unique_ptr<OwnReading> own;  // set for the second try of an odd head

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_lines) curl_slist_free_all(header_lines);
    // Closes the second try's connection, which lives in this cache.
    if (own && own->connections) curl_share_cleanup(own->connections);
  }
};

struct HttpClient::Engine {
  ClientConfig config;
  std::string env_https_proxy, env_http_proxy, env_no_proxy;
  curl_slist* connect_to = nullptr;
  CURLM* multi = nullptr;
  // TLS sessions and name lookups shared by every transfer (the multi
  // handle already shares its connections and its CA store).
  CURLSH* share = nullptr;
  std::unordered_set<int> sockets;  // open sockets of curl's connections; network thread only

  std::mutex m;
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::vector<RequestId> cancels;
  std::vector<RequestId> resumes;
  bool stopping = false;
  std::atomic<RequestId> next_id{1};
  std::thread thread;

  std::unordered_map<RequestId, std::unique_ptr<Transfer>> active;  // network thread only
  std::unordered_set<RequestId> own_ids;                            // those of `active` read by the client's own reader
  std::vector<char> own_buffer = std::vector<char>(kReceiveBufferBytes);

  ~Engine() {
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
    if (connect_to) curl_slist_free_all(connect_to);
  }

  void wake() { curl_multi_wakeup(multi); }
  void run();
  void begin(std::unique_ptr<Transfer> t);
  void finish(Transfer* t, CURLcode code);
  void drop(RequestId id);
  void unhold(RequestId id);
  // The second try of a request curl refused for an odd head line.
  void read_again(std::unique_ptr<Transfer> t);
  void own_connected(Transfer* t, CURLcode code);
  void pump(RequestId id);
  void end_own(RequestId id, const std::optional<Failure>& failure, bool ended);
  std::vector<curl_waitfd> own_waits(int& timeout_ms);
};

namespace {

// Decides, at the blank line that ends a header block, whether this block is
// the final answer's, or one curl reads past (an informational answer, or a
// redirect it is about to follow).
bool is_final_answer(const Transfer& t) {
  if (t.status >= 100 && t.status < 200 && t.status != 101) return false;
  if (t.request.follow_redirects && t.status >= 300 && t.status < 400 && t.saw_location) return false;
  return true;
}

bool deliver_head(Transfer& t) {
  t.head_done = true;
  if (!t.callbacks.on_head) return true;
  HttpHead head{t.status, std::move(t.headers)};
  t.headers.clear();
  return t.callbacks.on_head(head);
}

size_t read_header_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t.head_done) return n;  // trailers
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    if (!is_final_answer(t)) return n;
    if (!deliver_head(t)) {
      t.stopped = true;
      return 0;
    }
    return n;
  }
  if (line.substr(0, 5) == "HTTP/") {
    t.status = parse_status_line(line);
    t.headers.clear();
    t.saw_location = false;
    return n;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t.headers.empty()) {
    t.headers.back().second += ' ';
    t.headers.back().second += trim_ows(line);
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  if (ascii_lower(name) == "location") t.saw_location = true;
  t.headers.emplace_back(std::move(name), std::string(trim_ows(line.substr(colon + 1))));
  return n;
}

size_t read_body_piece(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t.head_done) {
    // Body bytes before the head's blank line: the head was cut.
    t.malformed = true;
    return 0;
  }
  if (n == 0) return 0;
  if (t.callbacks.hold && t.callbacks.hold()) {
    t.held = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t.callbacks.on_piece && !t.callbacks.on_piece(std::string_view(data, n))) {
    t.stopped = true;
    return 0;
  }
  return n;
}

// The callbacks as curl calls them: nothing may be thrown through curl, so
// a failure inside (memory running out) ends the transfer with an error
// instead of the process.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  try {
    return read_header_line(data, size, count, user);
  } catch (...) {
    static_cast<Transfer*>(user)->broken = true;
    return 0;
  }
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  try {
    return read_body_piece(data, size, count, user);
  } catch (...) {
    static_cast<Transfer*>(user)->broken = true;
    return 0;
  }
}

curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(user);
  curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd == CURL_SOCKET_BAD) return fd;
  t.reached_network = true;
  t.engine->sockets.insert(fd);
  return fd;
}

int close_socket(void* user, curl_socket_t fd) {
  static_cast<HttpClient::Engine*>(user)->sockets.erase(fd);
  return close(fd);
}

// Just before the request goes out on its connection: a pooled connection
// with bytes waiting is given up and the request sent on a new one.
int before_request(void* user, char*, char*, int, int local_port) {
  auto& t = *static_cast<Transfer*>(user);
  t.reached_network = true;
  long new_connections = 0;
  curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &new_connections);
  if (new_connections != 0) return CURL_PREREQFUNC_OK;
  int fd = socket_on_local_port(t.engine->sockets, local_port);
  if (!has_unasked_bytes(t.easy, fd)) return CURL_PREREQFUNC_OK;
  give_up_connection(fd);
  t.retry_fresh = true;
  return CURL_PREREQFUNC_ABORT;
}

std::string header_line(const std::string& name, const std::string& value) {
  // curl sends "Name;" as a header with an empty value; "Name:" would
  // remove the header instead.
  if (value.empty()) return name + ";";
  return name + ": " + value;
}

bool has_header(const HeaderList& h, std::string_view lower_name) {
  for (const auto& [k, v] : h)
    if (ascii_lower(k) == lower_name) return true;
  return false;
}

std::optional<Failure> configure(CURL* easy, Transfer& t, HttpClient::Engine& e) {
  const HttpRequest& r = t.request;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, e.config.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  if (r.timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout->count()));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
#if LIBCURL_VERSION_NUM >= 0x080900
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPCNT, static_cast<long>(kKeepAliveProbes));
#else
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, set_keepalive_count);
#endif
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!e.config.extras.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, e.config.extras.ca_file.c_str());
  // curl keeps a CA store for the next connection only when it was loaded
  // from a bundle file alone; the distribution's default certificate folder
  // would make every connection load the whole bundle again.
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, kCaCacheSeconds);
  if (e.share) curl_easy_setopt(easy, CURLOPT_SHARE, e.share);
  if (t.fresh) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &t);
  // The close callback stays with the connection, which may outlive this
  // transfer: it gets the engine.
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &e);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, before_request);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  if (e.connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, e.connect_to);
  // Always set, so curl never falls back to its own reading of the
  // variables; "" is a direct connection.
  curl_easy_setopt(easy, CURLOPT_PROXY, t.proxy.c_str());
  if (!e.env_no_proxy.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, e.env_no_proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body_piece);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);

  if (r.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (r.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else if (r.method != "GET" || r.body) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (r.body && r.method != "HEAD") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body->empty() ? "" : reinterpret_cast<const char*>(r.body->data()));
  } else if (r.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  }

  for (const auto& [name, value] : r.headers) {
    if (!is_header_name(name) || !is_header_value(value))
      return Failure{FailureKind::other, "niepoprawny nagłówek zapytania"};
    t.header_lines = curl_slist_append(t.header_lines, header_line(name, value).c_str());
  }
  // Nothing of curl's own beyond the user agent and the accept: no form
  // content type for a raw body, no "Expect: 100-continue" round trip.
  if (!has_header(r.headers, "content-type")) t.header_lines = curl_slist_append(t.header_lines, "Content-Type:");
  if (!has_header(r.headers, "expect")) t.header_lines = curl_slist_append(t.header_lines, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.header_lines);
  return std::nullopt;
}

// The second try's connection: made by curl with every option of the first
// (proxy, trust, time limits), offered as HTTP/1.1 only, new, and kept in a
// connection cache of its own.
std::optional<Failure> configure_own_reading(CURL* easy, Transfer& t) {
  OwnReading& o = *t.own;
  o.connections = curl_share_init();
  if (!o.connections || curl_share_setopt(o.connections, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK)
    return Failure{FailureKind::other, "curl_share_init"};
  curl_easy_setopt(easy, CURLOPT_SHARE, o.connections);
  curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  if (o.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*o.deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left.count())));
  }
  return std::nullopt;
}

// Whether a failed request may be sent once more and read by the client's
// own reader: curl refused its answer for nothing but an odd header line,
// and sending it again cannot act twice on the server (a read without a
// body). Anything else keeps curl's refusal.
bool may_read_again(const Transfer& t, CURLcode code) {
  if (code != CURLE_WEIRD_SERVER_REPLY || t.head_done || t.own) return false;
  std::string_view text(t.error);
  if (text != "Header without colon" && text != "Nul byte in header") return false;
  const HttpRequest& r = t.request;
  if ((r.method != "GET" && r.method != "HEAD") || r.body) return false;
  return r.url.substr(0, 8) == "https://";
}

bool is_redirect(const HttpHead& head) {
  if (head.status < 300 || head.status > 399) return false;
  for (const auto& [name, value] : head.headers)
    if (ascii_lower(name) == "location") return true;
  return false;
}

}  // namespace

void HttpClient::Engine::begin(std::unique_ptr<Transfer> t) {
  if (!t->refused) {
    t->easy = curl_easy_init();
    if (!t->easy) {
      t->refused = Failure{FailureKind::other, "curl_easy_init"};
    } else if (auto f = configure(t->easy, *t, *this)) {
      t->refused = std::move(f);
    } else if (t->own && (f = configure_own_reading(t->easy, *t))) {
      t->refused = std::move(f);
    } else if (CURLMcode mc = curl_multi_add_handle(multi, t->easy); mc != CURLM_OK) {
      t->refused = Failure{FailureKind::other, curl_multi_strerror(mc)};
    }
  }
  if (t->refused) {
    if (t->callbacks.on_failure) t->callbacks.on_failure(*t->refused);
    return;
  }
  RequestId id = t->id;
  if (t->own) own_ids.insert(id);
  active.emplace(id, std::move(t));
}

void HttpClient::Engine::drop(RequestId id) {
  auto it = active.find(id);
  if (it == active.end()) return;
  curl_multi_remove_handle(multi, it->second->easy);
  auto t = std::move(it->second);
  active.erase(it);
  own_ids.erase(id);
  if (!t->stopped && t->callbacks.on_cancelled) t->callbacks.on_cancelled();
  t.reset();  // may release the last owner of the client: nothing of `this` is used after
}

void HttpClient::Engine::unhold(RequestId id) {
  auto it = active.find(id);
  if (it == active.end() || !it->second->held) return;
  it->second->held = false;
  if (it->second->own) return pump(id);
  // May deliver the kept piece at once, and be held again by it.
  curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
}

namespace {

// What a failed transfer says about the network. A time-out of a request
// that never got to open or reuse a connection waited in curl's queue for
// the host's connections, unless it was the name lookup that took the time
// (curl names the host it was resolving; a queued request resolved none).
FailureKind failure_kind(const Transfer& t, CURLcode code) {
  FailureKind kind = classify(code);
  if (kind != FailureKind::timeout || t.reached_network) return kind;
  std::string_view text(t.error);
  bool resolving = text.substr(0, 9) == "Resolving" ||
                   (text.substr(0, 17) == "Failed to resolve" && text.find("'(nil)'") == std::string_view::npos);
  return resolving ? kind : FailureKind::waited;
}

}  // namespace

void HttpClient::Engine::finish(Transfer* t, CURLcode code) {
  curl_multi_remove_handle(multi, t->easy);
  auto it = active.find(t->id);
  std::unique_ptr<Transfer> owned = std::move(it->second);
  active.erase(it);
  if (t->stopped) return;
  if (t->broken) {
    if (t->callbacks.on_failure) t->callbacks.on_failure(Failure{FailureKind::other, "brak pamięci na odpowiedź"});
    return;
  }
  if (t->retry_fresh) {
    curl_easy_cleanup(owned->easy);
    owned->easy = nullptr;
    if (owned->header_lines) curl_slist_free_all(owned->header_lines);
    owned->header_lines = nullptr;
    owned->retry_fresh = false;
    owned->fresh = true;
    owned->reached_network = false;
    owned->error[0] = '\0';
    return begin(std::move(owned));
  }
  if (may_read_again(*t, code)) return read_again(std::move(owned));
  if (code == CURLE_OK && t->head_done) {
    if (t->callbacks.on_end) t->callbacks.on_end();
    return;
  }
  if (!t->callbacks.on_failure) return;
  if (code == CURLE_OK || t->malformed)
    return t->callbacks.on_failure(Failure{FailureKind::other, "odpowiedź serwera urwała się w nagłówku"});
  t->callbacks.on_failure(Failure{failure_kind(*t, code), t->error[0] ? t->error : curl_easy_strerror(code)});
}

void HttpClient::Engine::read_again(std::unique_ptr<Transfer> t) {
  auto bytes = http1_request_bytes(t->request, config.user_agent);
  if (!bytes) {
    if (t->callbacks.on_failure) t->callbacks.on_failure(Failure{FailureKind::other, t->error});
    return;
  }
  curl_easy_cleanup(t->easy);
  t->easy = nullptr;
  if (t->header_lines) curl_slist_free_all(t->header_lines);
  t->header_lines = nullptr;
  t->own = std::make_unique<OwnReading>(t->request.method == "HEAD");
  t->own->request = std::move(*bytes);
  if (t->request.timeout) t->own->deadline = t->started + *t->request.timeout;
  t->status = 0;
  t->headers.clear();
  t->saw_location = false;
  t->reached_network = false;
  t->error[0] = '\0';
  begin(std::move(t));
}

// The connection of a second try is made (or could not be).
void HttpClient::Engine::own_connected(Transfer* t, CURLcode code) {
  if (code != CURLE_OK) {
    Failure f{failure_kind(*t, code), t->error[0] ? t->error : curl_easy_strerror(code)};
    return end_own(t->id, f, false);
  }
  long fd = -1;
  curl_easy_getinfo(t->easy, CURLINFO_ACTIVESOCKET, &fd);
  t->own->fd = static_cast<curl_socket_t>(fd);
  t->own->connected = true;
  pump(t->id);
}

// Writes the request, reads what has arrived and hands it on, as the
// callbacks of curl's own transfers would, until the connection has nothing
// more for now, the transfer is held, or it ends.
void HttpClient::Engine::pump(RequestId id) {
  auto it = active.find(id);
  if (it == active.end() || !it->second->own) return;
  Transfer& t = *it->second;
  OwnReading& o = *t.own;
  if (!o.connected || t.held) return;
  o.busy = false;
  // A fast answer must not keep the network thread from the others: after
  // this many reads it waits for the next round.
  for (int reads = 0; reads < 16;) {
    if (o.deadline && std::chrono::steady_clock::now() >= *o.deadline)
      return end_own(id, Failure{FailureKind::timeout, "Operation timed out"}, false);
    if (o.sent < o.request.size()) {
      std::size_t n = 0;
      CURLcode c = curl_easy_send(t.easy, o.request.data() + o.sent, o.request.size() - o.sent, &n);
      o.want_write = c == CURLE_AGAIN;
      if (c == CURLE_AGAIN) return;
      if (c != CURLE_OK) return end_own(id, Failure{FailureKind::other, curl_easy_strerror(c)}, false);
      o.sent += n;
      continue;
    }
    if (!o.head_delivered) {
      if (auto head = o.reader.take_head()) {
        o.head_delivered = true;
        if (o.reader.dropped_lines() > 0)
          std::fprintf(stderr, "vantel: %d malformed header line(s) of an answer dropped\n", o.reader.dropped_lines());
        // This path follows no redirect itself; a caller that wanted them
        // followed gets the refusal the first try had.
        if (t.request.follow_redirects && is_redirect(*head))
          return end_own(id, Failure{FailureKind::other, "Header without colon"}, false);
        t.head_done = true;
        if (t.callbacks.on_head && !t.callbacks.on_head(*head)) {
          t.stopped = true;
          return end_own(id, std::nullopt, false);
        }
      }
    }
    if (o.head_delivered) {
      if (o.kept.empty()) o.kept = o.reader.take_body();
      if (!o.kept.empty()) {
        if (t.callbacks.hold && t.callbacks.hold()) {
          t.held = true;
          return;
        }
        if (t.callbacks.on_piece && !t.callbacks.on_piece(o.kept)) {
          t.stopped = true;
          return end_own(id, std::nullopt, false);
        }
        o.kept.clear();
      }
      if (o.reader.complete()) return end_own(id, std::nullopt, true);
    }
    std::size_t n = 0;
    CURLcode c = curl_easy_recv(t.easy, own_buffer.data(), own_buffer.size(), &n);
    if (c == CURLE_AGAIN) return;
    if (c != CURLE_OK) return end_own(id, Failure{FailureKind::other, curl_easy_strerror(c)}, false);
    ++reads;
    auto error = n == 0 ? o.reader.feed_end() : o.reader.feed(std::string_view(own_buffer.data(), n));
    if (error) {
      // Whatever was decoded before the fault is not handed on.
      return end_own(id, Failure{FailureKind::other, *error}, false);
    }
  }
  o.busy = true;
}

void HttpClient::Engine::end_own(RequestId id, const std::optional<Failure>& failure, bool ended) {
  auto it = active.find(id);
  if (it == active.end()) return;
  curl_multi_remove_handle(multi, it->second->easy);
  std::unique_ptr<Transfer> t = std::move(it->second);
  active.erase(it);
  own_ids.erase(id);
  if (t->stopped) return;
  if (ended) {
    if (t->callbacks.on_end) t->callbacks.on_end();
  } else if (failure && t->callbacks.on_failure) {
    t->callbacks.on_failure(*failure);
  }
}

// What the network thread waits on for the second tries, besides curl's
// own sockets, and how long it may wait.
std::vector<curl_waitfd> HttpClient::Engine::own_waits(int& timeout_ms) {
  std::vector<curl_waitfd> waits;
  auto now = std::chrono::steady_clock::now();
  for (RequestId id : own_ids) {
    auto it = active.find(id);
    if (it == active.end()) continue;
    const Transfer& t = *it->second;
    const OwnReading& o = *t.own;
    if (!o.connected) continue;
    if (o.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*o.deadline - now).count() + 1;
      timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left, 0, timeout_ms));
    }
    if (t.held) continue;
    if (o.busy) timeout_ms = 0;
    waits.push_back(curl_waitfd{o.fd, static_cast<short>(o.want_write ? CURL_WAIT_POLLOUT : CURL_WAIT_POLLIN), 0});
  }
  return waits;
}

template <class F>
void guarded(F&& step) {
  try {
    step();
  } catch (...) {}
}

void HttpClient::Engine::run() {
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> starting;
    std::vector<RequestId> stopping_ids;
    std::vector<RequestId> resuming_ids;
    {
      std::lock_guard lock(m);
      if (stopping) break;
      starting.swap(incoming);
      stopping_ids.swap(cancels);
      resuming_ids.swap(resumes);
    }
    // A caller's callback that fails (memory running out) costs its own
    // request, never the network thread.
    for (auto& t : starting) guarded([&] { begin(std::move(t)); });
    for (RequestId id : stopping_ids) guarded([&] { drop(id); });
    for (RequestId id : resuming_ids) guarded([&] { unhold(id); });

    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      if (!t) continue;
      CURLcode code = msg->data.result;
      guarded([&] { t->own ? own_connected(t, code) : finish(t, code); });
    }
    std::vector<RequestId> own_now(own_ids.begin(), own_ids.end());
    for (RequestId id : own_now) guarded([&] { pump(id); });
    int timeout_ms = 1000;
    std::vector<curl_waitfd> waits = own_waits(timeout_ms);
    curl_multi_poll(multi, waits.data(), static_cast<unsigned>(waits.size()), timeout_ms, nullptr);
  }
  for (auto& [id, t] : active) curl_multi_remove_handle(multi, t->easy);
  active.clear();
  std::lock_guard lock(m);
  incoming.clear();
}

HttpClient::HttpClient(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {
  // The thread owns the engine too, so that the engine outlives a client
  // released on the network thread itself.
  engine_->thread = std::thread([e = engine_] { e->run(); });
  // Named, so that its share of the process's time can be told apart.
  pthread_setname_np(engine_->thread.native_handle(), "vantel-net");
}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(engine_->m);
    engine_->stopping = true;
  }
  engine_->wake();
  if (engine_->thread.get_id() == std::this_thread::get_id())
    engine_->thread.detach();
  else
    engine_->thread.join();
}

RequestId HttpClient::start(HttpRequest request, StreamCallbacks callbacks) {
  auto t = std::make_unique<Transfer>();
  t->engine = engine_.get();
  t->id = engine_->next_id.fetch_add(1);
  t->callbacks = std::move(callbacks);
  // The desktop's resolver may take its time (a PAC script): it runs on the
  // caller's thread, never on the network thread.
  std::string_view scheme = std::string_view(request.url).substr(0, request.url.find(':'));
  t->proxy = scheme == "https" ? engine_->env_https_proxy : engine_->env_http_proxy;
  if (t->proxy.empty() && engine_->config.system_proxy) t->proxy = engine_->config.system_proxy(request.url);
  t->request = std::move(request);
  RequestId id = t->id;
  {
    std::lock_guard lock(engine_->m);
    engine_->incoming.push_back(std::move(t));
  }
  engine_->wake();
  return id;
}

void HttpClient::resume(RequestId id) {
  {
    std::lock_guard lock(engine_->m);
    engine_->resumes.push_back(id);
  }
  engine_->wake();
}

void HttpClient::cancel(RequestId id) {
  {
    std::lock_guard lock(engine_->m);
    engine_->cancels.push_back(id);
  }
  engine_->wake();
}

Result<std::shared_ptr<HttpClient>> make_http_client(const ClientConfig& config) {
  static CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return fail(curl_easy_strerror(init));
  curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !info->ssl_version) return fail("biblioteka curl nie obsługuje TLS");

  auto e = std::make_shared<HttpClient::Engine>();
  e->config = config;
  e->env_https_proxy = proxy_from_environment("https", config.getenv);
  e->env_http_proxy = proxy_from_environment("http", config.getenv);
  e->env_no_proxy = env_first(config.getenv, {"no_proxy", "NO_PROXY"});
  for (const auto& rule : config.extras.connect_to) {
    curl_slist* next = curl_slist_append(e->connect_to, rule.c_str());
    if (!next) return fail("curl_slist_append");
    e->connect_to = next;
  }
  e->multi = curl_multi_init();
  if (!e->multi) return fail("curl_multi_init");
  curl_multi_setopt(e->multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
  // Only the network thread uses the share, so it needs no locks.
  e->share = curl_share_init();
  if (!e->share) return fail("curl_share_init");
  curl_share_setopt(e->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(e->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return std::make_shared<HttpClient>(std::move(e));
}

Result<std::shared_ptr<HttpClient>> make_http_client(const AppSettings& settings, const ClientExtras& extras,
                                                     std::function<std::string(const std::string&)> system_proxy) {
  ClientConfig c;
  c.user_agent = settings.user_agent();
  c.extras = extras;
  c.system_proxy = std::move(system_proxy);
  c.getenv = [](const char* name) -> const char* { return std::getenv(name); };
  return make_http_client(c);
}

}  // namespace vantel::net
