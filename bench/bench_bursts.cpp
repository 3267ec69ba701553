// The gateway under a burst, against the tests' loopback HTTPS server:
//   1. 1,000 aws_fetch calls at once on a fresh start: how many were answered
//      200, how many refused as offline (503) or otherwise, and the time to the
//      last end;
//   2. CPU time of the network thread per new TLS connection, with a CA file
//      as large as the system's bundle (the bundle plus the test CA), beside
//      plain libcurl making the same connections with its own defaults, and
//      with its CA cache on.
// A plain program printing a table; run it from the build folder.
#include <curl/curl.h>
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "net_app.h"

using namespace nettest;
using namespace std::chrono;
using Clock = steady_clock;

namespace {

// Nanoseconds of CPU the thread named `name` has used.
std::uint64_t thread_cpu_ns(const std::string& name) {
  DIR* d = opendir("/proc/self/task");
  std::uint64_t ns = 0;
  while (dirent* e = d ? readdir(d) : nullptr) {
    std::string tid = e->d_name;
    if (tid == "." || tid == "..") continue;
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream stat("/proc/self/task/" + tid + "/schedstat");
    stat >> ns;
  }
  if (d) closedir(d);
  return ns;
}

std::uint64_t own_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::uint64_t(t.tv_sec) * 1000000000u + std::uint64_t(t.tv_nsec);
}

// Counts what each stream got.
struct CountingHost : vantel::ipc::HostPort {
  std::atomic<int> ok{0}, offline{0}, other{0}, ends{0};
  bool deliver(const std::string&, std::uint32_t, std::uint64_t, std::string json) override {
    if (json.compare(0, 15, R"({"type":"head",)") == 0) {
      int status = Json::parse(json)["status"].get<int>();
      (status == 200 ? ok : status == 503 ? offline : other)++;
    }
    if (json == R"({"type":"end"})" || json.compare(0, 16, R"({"type":"error",)") == 0) ++ends;
    return true;
  }
  void emit(std::string_view, std::string) override {}
};

std::string combined_ca(const std::string& test_ca, const std::filesystem::path& dir) {
  auto out = dir / "bundle-and-test-ca.pem";
  std::ofstream o(out);
  for (const char* f : {"/etc/ssl/certs/ca-certificates.crt", test_ca.c_str()}) {
    std::ifstream i(f);
    o << i.rdbuf() << "\n";
  }
  return out.string();
}

// libcurl with its own defaults (and optionally its CA cache): `n` requests
// one after another, each on a new connection, on this thread.
double plain_curl_ms_per_connection(const std::string& url, const std::string& ca, const std::string& connect_to, int n,
                                    bool ca_cache) {
  curl_slist* to = curl_slist_append(nullptr, connect_to.c_str());
  CURLM* multi = curl_multi_init();
  std::uint64_t t0 = own_cpu_ns();
  for (int i = 0; i < n; ++i) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, to);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t c, void*) { return s * c; });
    if (ca_cache) curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_multi_add_handle(multi, e);
    int running = 1;
    while (running) {
      curl_multi_perform(multi, &running);
      if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    curl_multi_remove_handle(multi, e);
    curl_easy_cleanup(e);
  }
  double ms = (own_cpu_ns() - t0) / 1e6 / n;
  curl_multi_cleanup(multi);
  curl_slist_free_all(to);
  return ms;
}

}  // namespace

int main() {
  constexpr int kBurst = 1000;
  constexpr int kConnections = 200;
  Loopback loop(64);
  loop.http().Get("/me", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(R"({"call":")" + req.get_param_value("call") + R"("})", "application/json");
  });
  loop.start();
  auto dir = std::filesystem::temp_directory_path() / ("vantel-bursts-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string ca = combined_ca(loop.certs->ca_file.string(), dir);
  auto extras = loop.extras();
  extras.ca_file = ca;

  // --- 1. a burst on a fresh start ---
  {
    CountingHost host;
    vantel::App app;
    app.client_extras = extras;
    app.platform.roaming_data_dir = dir / "burst";
    app.dispatcher = std::make_unique<vantel::ipc::Dispatcher>(
        NetApp::kKey, vantel::ipc::DispatcherConfig{{"vantel://localhost"}, {"main"}, 200u << 20, 8}, &host);
    vantel::register_commands(app);
    auto conn = vantel::db::open(dir / "burst", "0.2.1");
    app.client = vantel::net::make_http_client(app.settings, extras, {}).value();
    app.state = std::make_shared<vantel::AppState>(std::move(conn.value()));
    app.state->session.with([](std::optional<vantel::IdentityClaims>& c) {
      c = vantel::IdentityClaims{std::time(nullptr) + 86400, std::nullopt};
    });
    std::uint64_t cpu0 = thread_cpu_ns("vantel-net");
    auto t0 = Clock::now();
    for (int i = 1; i <= kBurst; ++i) {
      vantel::ipc::Call c;
      c.command = "aws_fetch";
      c.key = NetApp::kKey;
      c.origin = "vantel://localhost";
      c.window = "main";
      c.page = "bench";
      std::string text = Json{{"req", aws_request("https://api.vantel.example/me?call=" + std::to_string(i))},
                              {"streamId", i},
                              {"onEvent", {{"__channel", i}}}}
                             .dump();
      c.body.assign(text.begin(), text.end());
      app.dispatcher->dispatch(std::move(c), [](vantel::ipc::Response) {});
    }
    while (host.ends < kBurst && Clock::now() - t0 < seconds(120)) std::this_thread::sleep_for(milliseconds(1));
    double secs = duration<double>(Clock::now() - t0).count();
    std::printf("\n%d aws_fetch calls at once, fresh start, one host (HTTP/1.1, %ld connections at most)\n", kBurst,
                vantel::net::kMaxConnectionsPerHost);
    std::printf("answered 200: %d   refused offline (503): %d   other: %d   ended: %d   in %.2f s\n", host.ok.load(),
                host.offline.load(), host.other.load(), host.ends.load(), secs);
    std::printf("network thread CPU: %.1f ms; app still online: %s\n", (thread_cpu_ns("vantel-net") - cpu0) / 1e6,
                app.state->online.load() ? "yes" : "no");
    app.state.reset();
    app.client.reset();
    app.dispatcher.reset();
  }

  // --- 2. CPU per new connection ---
  {
    vantel::net::ClientConfig config;
    config.user_agent = "bench";
    config.extras = extras;
    auto client = vantel::net::make_http_client(config).value();
    std::uint64_t cpu0 = thread_cpu_ns("vantel-net");
    for (int i = 0; i < kConnections; ++i) {
      // A host of its own each time: a new connection, as the first calls to
      // many hosts make.
      std::promise<void> done;
      vantel::net::HttpRequest r;
      r.url = "https://h" + std::to_string(i) + ".vantel.example/me?call=" + std::to_string(i);
      vantel::net::StreamCallbacks cb;
      cb.on_end = [&] { done.set_value(); };
      cb.on_failure = [&](const vantel::net::Failure& f) {
        std::fprintf(stderr, "failed: %s\n", f.message.c_str());
        done.set_value();
      };
      client->start(std::move(r), std::move(cb));
      done.get_future().wait();
    }
    double ours = (thread_cpu_ns("vantel-net") - cpu0) / 1e6 / kConnections;
    client.reset();
    std::string to = extras.connect_to[0];
    double plain = plain_curl_ms_per_connection("https://api.vantel.example/me?call=0", ca, to, kConnections, false);
    double cached = plain_curl_ms_per_connection("https://api.vantel.example/me?call=0", ca, to, kConnections, true);
    std::printf("\nCPU per new TLS connection, CA file of %zu KiB (system bundle + test CA), %d connections\n",
                static_cast<std::size_t>(std::filesystem::file_size(ca) / 1024), kConnections);
    std::printf("%-46s %8.2f ms\n", "vantel client (network thread)", ours);
    std::printf("%-46s %8.2f ms\n", "libcurl, its own defaults", plain);
    std::printf("%-46s %8.2f ms\n", "libcurl, CA cache on (no CA folder)", cached);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
