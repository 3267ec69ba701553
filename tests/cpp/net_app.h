// A core App for the network tests: a dispatcher with a host that records
// channel messages and events, a database in a scratch folder, the real
// HTTPS client pointed at a loopback server, and the page's way of calling.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "net/http_client.h"
#include "support/test_https_server.h"
#include "util/base64.h"

namespace nettest {

using vantel::Json;
namespace fs = std::filesystem;

struct RecordingHost : vantel::ipc::HostPort {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::pair<std::string, std::uint32_t>, std::map<std::uint64_t, std::string>> channels;
  std::vector<std::pair<std::string, std::string>> events;
  std::set<std::string> gone;
  std::set<std::string> full;
  std::function<void(const std::string&)> page_watcher;
  // Told of every message delivered, outside the lock (the page reading it).
  std::function<void(const std::string& page, std::uint32_t channel, const std::string& json)> on_delivered;

  bool deliver(const std::string& page, std::uint32_t channel, std::uint64_t index, std::string json) override {
    std::string copy;
    {
      std::lock_guard lock(m);
      if (gone.count(page)) return false;
      // A page whose queue is full takes small messages, never a body piece.
      if (full.count(page) && json.find("\"chunk\"") != std::string::npos) return false;
      if (on_delivered) copy = json;
      channels[{page, channel}][index] = std::move(json);
      cv.notify_all();
    }
    if (on_delivered) on_delivered(page, channel, copy);
    return true;
  }
  void watch_pages(std::function<void(const std::string&)> watcher) override { page_watcher = std::move(watcher); }
  void emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(m);
    events.emplace_back(std::string(name), std::move(payload));
    cv.notify_all();
  }

  std::vector<Json> messages(const std::string& page, std::uint32_t channel) {
    std::lock_guard lock(m);
    std::vector<Json> out;
    for (auto& [i, text] : channels[{page, channel}]) out.push_back(Json::parse(text));
    return out;
  }
  std::vector<Json> events_named(const std::string& name) {
    std::lock_guard lock(m);
    std::vector<Json> out;
    for (auto& [n, p] : events)
      if (n == name) out.push_back(Json::parse(p));
    return out;
  }
  // Waits until `pred()` (called under the lock) holds.
  template <class P>
  bool wait(P pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, pred);
  }
  std::size_t count(const std::string& page, std::uint32_t channel) { return channels[{page, channel}].size(); }
  // The page goes away, as a navigation or a closed window does.
  void leave(const std::string& page) {
    {
      std::lock_guard lock(m);
      gone.insert(page);
    }
    if (page_watcher) page_watcher(page);
  }
};

// A CA, a certificate for every host of the built-in lists, and a server.
struct Loopback {
  std::optional<vantel::testing::TestCertificates> certs = vantel::testing::make_test_certificates(
      {"vantel.example", "*.vantel.example", "cognito-idp.eu-central-1.amazonaws.com",
       "*.auth.eu-central-1.amazoncognito.com", "*.execute-api.eu-central-1.amazonaws.com",
       "*.lambda-url.eu-central-1.on.aws", "localhost"});
  std::unique_ptr<vantel::testing::TestHttpsServer> server;

  explicit Loopback(int threads = 16) {
    if (certs) server = std::make_unique<vantel::testing::TestHttpsServer>(*certs, threads);
  }
  ~Loopback() {
    server.reset();
    if (certs) fs::remove_all(certs->dir);
  }
  httplib::SSLServer& http() { return server->http(); }
  void start() { server->start(); }
  // Every host reaches the server; the test CA is trusted.
  vantel::net::ClientExtras extras() const {
    vantel::net::ClientExtras e;
    e.ca_file = certs->ca_file.string();
    e.connect_to = {"::127.0.0.1:" + std::to_string(server->port())};
    return e;
  }
};

// A loopback port that was free a moment ago: nothing listens there.
inline int closed_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

inline std::string identity_token(const Json& payload) {
  return "eyJhbGciOiJSUzI1NiJ9." + vantel::base64::encode_url(payload.dump()) + ".c2ln";
}

struct NetApp {
  static constexpr const char* kKey = "00112233445566778899aabbccddeeff";
  RecordingHost host;
  fs::path dir;
  vantel::App app;
  std::atomic<std::uint32_t> next_channel{1};
  // The page reads every body as it comes and says so (aws_read), as the
  // bridge does; a test that plays a page holding its answers turns it off.
  std::atomic<bool> reading{true};
  std::mutex read_m;
  std::map<std::pair<std::string, std::uint32_t>, std::pair<std::uint32_t, std::uint64_t>>
      read_counts;  // → stream, bytes

  explicit NetApp(vantel::net::ClientExtras extras, std::function<void(vantel::App&)> tweak = {}) {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("vantel-net-" + std::to_string(rd()) + std::to_string(rd()));
    app.client_extras = std::move(extras);
    app.platform.roaming_data_dir = dir;
    app.dispatcher = std::make_unique<vantel::ipc::Dispatcher>(
        kKey, vantel::ipc::DispatcherConfig{{"vantel://localhost"}, {"main"}, 200u << 20, 8}, &host);
    if (tweak) tweak(app);
    host.on_delivered = [this](const std::string& page, std::uint32_t channel, const std::string& json) {
      if (!reading || json.find(R"("type":"chunk")") == std::string::npos) return;
      auto bytes = vantel::base64::decode(Json::parse(json)["b64"].get<std::string>());
      std::uint32_t stream = 0;
      std::uint64_t total = 0;
      {
        std::lock_guard lock(read_m);
        auto it = read_counts.find({page, channel});
        if (it == read_counts.end()) return;
        it->second.second += bytes ? bytes->size() : 0;
        stream = it->second.first;
        total = it->second.second;
      }
      call_async("aws_read", {{"streamId", stream}, {"read", total}}, page);
    };
    vantel::register_commands(app);
    auto conn = vantel::db::open(dir, "0.2.1");
    auto client = vantel::net::make_http_client(app.settings, app.client_extras, app.platform.system_proxy);
    if (conn && client) {
      app.client = client.value();
      app.state = std::make_shared<vantel::AppState>(std::move(conn.value()));
    }
  }
  ~NetApp() {
    app.state.reset();
    app.client.reset();
    app.dispatcher.reset();
    fs::remove_all(dir);
  }

  std::future<vantel::ipc::Response> call_async(const std::string& command, const Json& args,
                                                const std::string& page = "p1") {
    vantel::ipc::Call c;
    c.command = command;
    c.key = kKey;
    c.origin = "vantel://localhost";
    c.window = "main";
    c.page = page;
    std::string text = args.dump();
    c.body.assign(text.begin(), text.end());
    auto p = std::make_shared<std::promise<vantel::ipc::Response>>();
    auto f = p->get_future();
    app.dispatcher->dispatch(std::move(c), [p](vantel::ipc::Response r) { p->set_value(std::move(r)); });
    return f;
  }
  vantel::ipc::Response call(const std::string& command, const Json& args = Json::object(),
                             const std::string& page = "p1") {
    return call_async(command, args, page).get();
  }

  struct Fetch {
    std::string page;
    std::uint32_t channel;
    std::future<vantel::ipc::Response> done;
  };
  Fetch fetch(const Json& req, std::uint32_t stream_id, const std::string& page = "p1") {
    std::uint32_t ch = next_channel++;
    {
      std::lock_guard lock(read_m);
      read_counts[{page, ch}] = {stream_id, 0};
    }
    Json args = {{"req", req}, {"streamId", stream_id}, {"onEvent", {{"__channel", ch}}}};
    return Fetch{page, ch, call_async("aws_fetch", args, page)};
  }
  // Waits for the stream's last message ("end", or "error" when the answer
  // broke off); false when it does not come in time.
  bool wait_end(const Fetch& f, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return host.wait(
        [&] {
          auto& c = host.channels[{f.page, f.channel}];
          if (c.empty() || c.size() != c.rbegin()->first + 1) return false;
          const std::string& last = c.rbegin()->second;
          return last.find(R"("type":"end")") != std::string::npos ||
                 last.find(R"("type":"error")") != std::string::npos;
        },
        limit);
  }
  // Runs one call to its end: the channel's messages.
  std::vector<Json> fetch_all(const Json& req, std::uint32_t stream_id = 1) {
    auto f = fetch(req, stream_id);
    if (f.done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {};
    if (!f.done.get().ok()) return {};
    if (!wait_end(f)) return {};
    return host.messages(f.page, f.channel);
  }

  void log_in(std::int64_t valid_for = 3600, const std::string& email = "ala@vantel.example") {
    call("session_update", {{"token", identity_token({{"exp", std::time(nullptr) + valid_for}, {"email", email}})}});
  }

  // Runs `sql` and gives back the first column of every row as text (NULL
  // as "NULL").
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    app.state->db.with([&](vantel::db::Connection& c) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(c.get(), sql.c_str(), -1, &st, nullptr);
      while (st && sqlite3_step(st) == SQLITE_ROW) {
        auto t = sqlite3_column_text(st, 0);
        out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      sqlite3_finalize(st);
    });
    return out;
  }
};

// A gateway request record as the bridge builds it.
inline Json aws_request(const std::string& url, const std::string& method = "GET", Json headers = Json::array(),
                        Json body_b64 = nullptr) {
  return {{"url", url}, {"method", method}, {"headers", std::move(headers)}, {"body_b64", std::move(body_b64)}};
}

// The body bytes of a stream's chunks.
inline std::string body_of(const std::vector<Json>& messages) {
  std::string out;
  for (const auto& m : messages)
    if (m["type"] == "chunk") {
      auto bytes = vantel::base64::decode(m["b64"].get<std::string>());
      if (bytes) out.append(bytes->begin(), bytes->end());
    }
  return out;
}

inline std::vector<std::string> types_of(const std::vector<Json>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m["type"].get<std::string>());
  return out;
}

}  // namespace nettest
