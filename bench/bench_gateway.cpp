// Gateway throughput and concurrency against a loopback HTTPS server, beside
// the curl command on the same server in the same run:
//   1. time to the head and total time of a 64 MiB answer through aws_fetch
//      (core side: from dispatch to the "head" and "end" channel sends);
//   2. 200 streams held open for 30 s (BENCH_HOLD_SECONDS), RSS sampled, and
//      every stream checked for a proper end.
// A plain program printing a table; run it from the build folder.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "net_app.h"

using namespace nettest;
using namespace std::chrono;
using Clock = steady_clock;

namespace {

// Bytes in a chunk message's Base64 text.
std::uint64_t chunk_bytes(const std::string& json) {
  auto from = json.find(R"("b64":")");
  if (from == std::string::npos) return 0;
  from += 7;
  auto to = json.find('"', from);
  std::uint64_t n = (to - from) / 4 * 3;
  if (to > from && json[to - 1] == '=') --n;
  if (to > from + 1 && json[to - 2] == '=') --n;
  return n;
}

// Counts channel sends and notes when the head and the end went out; reads
// every body as it comes, as a page does (the channel number is the stream's).
struct TimingHost : vantel::ipc::HostPort {
  std::atomic<std::uint64_t> sends{0};
  std::atomic<std::int64_t> head_ns{0}, end_ns{0};
  std::atomic<int> ends{0};
  std::function<void(std::uint32_t stream, std::uint64_t read)> reader;
  std::mutex m;
  std::map<std::uint32_t, std::uint64_t> read;
  bool deliver(const std::string&, std::uint32_t channel, std::uint64_t, std::string json) override {
    ++sends;
    auto now = duration_cast<nanoseconds>(Clock::now().time_since_epoch()).count();
    if (json.compare(0, 15, R"({"type":"head",)") == 0) head_ns = now;
    if (json == R"({"type":"end"})") {
      end_ns = now;
      ++ends;
    }
    if (reader && json.compare(0, 16, R"({"type":"chunk",)") == 0) {
      std::uint64_t total;
      {
        std::lock_guard lock(m);
        total = read[channel] += chunk_bytes(json);
      }
      reader(channel, total);
    }
    return true;
  }
  void emit(std::string_view, std::string) override {}
};

struct BenchApp {
  TimingHost host;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vantel-bench-" + std::to_string(::getpid()));
  vantel::App app;
  BenchApp(const vantel::net::ClientExtras& extras) {
    app.client_extras = extras;
    app.dispatcher = std::make_unique<vantel::ipc::Dispatcher>(
        NetApp::kKey, vantel::ipc::DispatcherConfig{{"vantel://localhost"}, {"main"}, 200u << 20, 8}, &host);
    vantel::register_commands(app);
    host.reader = [this](std::uint32_t stream, std::uint64_t total) { read(stream, total); };
    auto conn = vantel::db::open(dir, "0.2.1");
    auto client = vantel::net::make_http_client(app.settings, extras, {});
    app.client = client.value();
    app.state = std::make_shared<vantel::AppState>(std::move(conn.value()));
    app.state->session.with([](std::optional<vantel::IdentityClaims>& c) {
      c = vantel::IdentityClaims{std::time(nullptr) + 86400, std::nullopt};
    });
  }
  void read(std::uint32_t stream, std::uint64_t total) {
    vantel::ipc::Call c;
    c.command = "aws_read";
    c.key = NetApp::kKey;
    c.origin = "vantel://localhost";
    c.window = "main";
    c.page = "bench";
    std::string text = Json{{"streamId", stream}, {"read", total}}.dump();
    c.body.assign(text.begin(), text.end());
    app.dispatcher->dispatch(std::move(c), [](vantel::ipc::Response) {});
  }
  // Waits until `n` streams in all have ended.
  void wait_ends(int n) {
    while (host.ends < n) std::this_thread::sleep_for(microseconds(200));
  }
  ~BenchApp() {
    app.state.reset();
    app.client.reset();
    app.dispatcher.reset();
    std::filesystem::remove_all(dir);
  }
  std::future<vantel::ipc::Response> fetch(const std::string& url, std::uint32_t id) {
    vantel::ipc::Call c;
    c.command = "aws_fetch";
    c.key = NetApp::kKey;
    c.origin = "vantel://localhost";
    c.window = "main";
    c.page = "bench";
    std::string text = Json{{"req", aws_request(url)}, {"streamId", id}, {"onEvent", {{"__channel", id}}}}.dump();
    c.body.assign(text.begin(), text.end());
    auto p = std::make_shared<std::promise<vantel::ipc::Response>>();
    auto f = p->get_future();
    app.dispatcher->dispatch(std::move(c), [p](vantel::ipc::Response r) { p->set_value(std::move(r)); });
    return f;
  }
};

double rss_mib() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024.0) / 1024.0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr std::size_t kBig = 64u << 20;
  const int hold_seconds = std::getenv("BENCH_HOLD_SECONDS") ? std::atoi(std::getenv("BENCH_HOLD_SECONDS")) : 30;
  const int streams = 200;

  Loopback loop(streams + 16);
  auto big = std::make_shared<std::string>(kBig, 'v');
  loop.http().Get("/big", [big](const httplib::Request&, httplib::Response& res) {
    res.set_content(*big, "application/octet-stream");
  });
  // Every /hold answer ends `hold_seconds` after the first one began: the
  // streams past the client's connections per target wait their turn, and
  // then end at once.
  auto first_hold = std::make_shared<std::once_flag>();
  auto held_from = std::make_shared<Clock::time_point>();
  loop.http().Get("/hold", [hold_seconds, first_hold, held_from](const httplib::Request&, httplib::Response& res) {
    std::call_once(*first_hold, [&] { *held_from = Clock::now(); });
    auto started = held_from;
    res.set_chunked_content_provider("text/event-stream", [started, hold_seconds](size_t, httplib::DataSink& sink) {
      if (Clock::now() - *started >= seconds(hold_seconds)) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(milliseconds(500));
      return sink.write("data: tick\n\n", 12);
    });
  });
  loop.start();
  const std::string url = "https://api.vantel.example/big";
  const std::string port = std::to_string(loop.server->port());

  // --- 1. 64 MiB: curl command vs aws_fetch ---
  std::vector<double> curl_head, curl_total;
  for (int i = 0; i < 9; ++i) {
    std::string cmd = "curl -s -o /dev/null --cacert '" + loop.certs->ca_file.string() +
                      "' --connect-to ::127.0.0.1:" + port + " -w '%{time_starttransfer} %{time_total}' " + url;
    FILE* p = popen(cmd.c_str(), "r");
    double h = 0, t = 0;
    if (p && std::fscanf(p, "%lf %lf", &h, &t) == 2) {
      curl_head.push_back(h * 1000);
      curl_total.push_back(t * 1000);
    }
    if (p) pclose(p);
  }

  std::vector<double> gw_head_cold, gw_head, gw_total;
  std::uint64_t sends_per_answer = 0;
  {
    BenchApp b(loop.extras());
    for (int i = 0; i < 10; ++i) {
      b.host.sends = 0;
      auto t0 = Clock::now();
      auto t0ns = duration_cast<nanoseconds>(t0.time_since_epoch()).count();
      auto f = b.fetch(url, static_cast<std::uint32_t>(i + 1));
      f.get();
      b.wait_ends(i + 1);
      double h = (b.host.head_ns - t0ns) / 1e6, t = (b.host.end_ns - t0ns) / 1e6;
      if (i == 0)
        gw_head_cold.push_back(h);
      else
        gw_head.push_back(h);
      if (i > 0) gw_total.push_back(t);
      sends_per_answer = b.host.sends;
    }
    if (curl_head.empty()) {
      std::printf("the curl command did not run\n");
      return 1;
    }
    double mib = kBig / 1048576.0;
    std::printf("\n64 MiB answer over loopback HTTPS (median of 9)\n");
    std::printf("%-34s %12s %12s %12s\n", "", "head ms", "total ms", "MiB/s");
    std::printf("%-34s %12.2f %12.1f %12.1f\n", "curl command (new connection)", median(curl_head), median(curl_total),
                mib / (median(curl_total) / 1000));
    std::printf("%-34s %12.2f %12s %12s\n", "aws_fetch, first (new connection)", gw_head_cold[0], "", "");
    std::printf("%-34s %12.2f %12.1f %12.1f\n", "aws_fetch (pooled connection)", median(gw_head), median(gw_total),
                mib / (median(gw_total) / 1000));
    std::printf("channel sends per answer: %llu (head + chunks + end)\n",
                static_cast<unsigned long long>(sends_per_answer));
  }

  // --- 2. 200 streams held open ---
  {
    BenchApp b(loop.extras());
    std::vector<std::future<vantel::ipc::Response>> done;
    double rss0 = rss_mib();
    auto t0 = Clock::now();
    // All to one connection target (the bench's connect-to rule), so
    // kMaxConnectionsPerHost of them are open at once and the rest wait.
    for (int i = 0; i < streams; ++i) done.push_back(b.fetch("https://api.vantel.example/hold", 1000 + i));
    std::vector<double> samples;
    while (Clock::now() - t0 < seconds(hold_seconds + 2) && b.host.ends < streams) {
      std::this_thread::sleep_for(seconds(2));
      samples.push_back(rss_mib());
    }
    int resolved = 0;
    for (auto& f : done)
      if (f.wait_for(seconds(30)) == std::future_status::ready && f.get().ok()) ++resolved;
    auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    std::printf("\n%d streams held %d s: %d ended with \"end\", %d calls resolved, %.1f s in all\n", streams,
                hold_seconds, b.host.ends.load(), resolved, duration<double>(Clock::now() - t0).count());
    std::printf("RSS before %.1f MiB; while open min %.1f / max %.1f MiB over %zu samples\n", rss0,
                samples.empty() ? 0 : *lo, samples.empty() ? 0 : *hi, samples.size());
    std::printf("RSS samples:");
    for (double s : samples) std::printf(" %.1f", s);
    std::printf("\n");
  }
  return 0;
}
