// Memory per connection of the HTTPS client, as resident memory above one
// warm connection divided by the connections open:
//   1. idle in the pool after N answers at once to N hosts (N = 16 … 255):
//      how many the pool keeps, and what each costs;
//   2. N connections open at once, each waiting for its answer (the server
//      holds it 2 s), measured while all are open.
//
// The loopback servers run in a child process, so that only the client's
// side of each connection is counted. Connections are capped per connection
// target, so each server (an address of its own) takes 16 hosts.
// A plain program printing a table; run it from the build folder.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "httplib.h"
#include "net/http_client.h"
#include "support/test_https_server.h"

using namespace std::chrono;

namespace {

constexpr int kMaxConnections = 256;
constexpr int kHostsPerPort = static_cast<int>(vantel::net::kMaxConnectionsPerHost);
constexpr int kPorts = kMaxConnections / kHostsPerPort;

std::string address(int server) { return "127.0.0." + std::to_string(2 + server); }

double rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stod(line.substr(6));
  }
  return 0;
}

// Open sockets of this process: the client's connections (the process has
// no other sockets).
int open_sockets() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = d ? readdir(d) : nullptr) {
    char target[64] = {};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0) ++n;
  }
  if (d) closedir(d);
  return n;
}

// The child: the servers, until the parent closes `hold`, each on a loopback
// address of its own (curl counts connections per target address, whatever
// the port). Tells the parent the CA file and each server's port, one a line,
// through `out`.
[[noreturn]] void serve(int out, int hold) {
  auto certs = vantel::testing::make_test_certificates({"*.vantel.example"});
  std::string text;
  std::vector<std::unique_ptr<httplib::SSLServer>> servers;
  std::vector<std::thread> threads;
  if (certs) {
    text = certs->ca_file.string() + "\n";
    for (int i = 0; i < kPorts; ++i) {
      auto s = std::make_unique<httplib::SSLServer>(certs->cert_file.c_str(), certs->key_file.c_str());
      // A thread for each kept-alive connection, and some to spare.
      s->new_task_queue = [] { return new httplib::ThreadPool(kHostsPerPort + 4); };
      s->Get("/me", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"ok":true})", "application/json");
      });
      s->Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(seconds(2));
        res.set_content(R"({"ok":true})", "application/json");
      });
      int port = s->bind_to_any_port(address(i));
      text += std::to_string(port) + "\n";
      threads.emplace_back([srv = s.get()] { srv->listen_after_bind(); });
      servers.push_back(std::move(s));
    }
  }
  if (write(out, text.data(), text.size()) < 0) std::perror("write");
  close(out);
  char c;
  while (read(hold, &c, 1) > 0) {}
  for (auto& s : servers) s->stop();
  for (auto& t : threads) t.join();
  if (certs) std::filesystem::remove_all(certs->dir);
  _exit(0);
}

}  // namespace

int main() {
  int to_parent[2], to_child[2];
  if (pipe(to_parent) != 0 || pipe(to_child) != 0) return 1;
  pid_t child = fork();
  if (child == 0) {
    close(to_parent[0]);
    close(to_child[1]);
    serve(to_parent[1], to_child[0]);
  }
  close(to_parent[1]);
  close(to_child[0]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(to_parent[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(to_parent[0]);
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  if (lines.size() != 1 + kPorts) {
    std::fprintf(stderr, "the servers did not start\n");
    return 1;
  }

  vantel::net::ClientConfig config;
  config.user_agent = "bench";
  config.extras.ca_file = lines[0];
  for (int h = 0; h < kMaxConnections; ++h) {
    config.extras.connect_to.push_back("h" + std::to_string(h) + ".vantel.example:443:" + address(h / kHostsPerPort) +
                                       ":" + lines[1 + h / kHostsPerPort]);
  }

  auto get = [](vantel::net::HttpClient& client, int host, const char* path = "/me") {
    auto done = std::make_shared<std::promise<bool>>();
    auto f = done->get_future();
    vantel::net::HttpRequest r;
    r.url = "https://h" + std::to_string(host) + ".vantel.example" + path;
    vantel::net::StreamCallbacks cb;
    cb.on_end = [done] { done->set_value(true); };
    cb.on_failure = [done](const vantel::net::Failure& failure) {
      std::fprintf(stderr, "failed: %s\n", failure.message.c_str());
      done->set_value(false);
    };
    client.start(std::move(r), std::move(cb));
    return f;
  };

  std::printf("\nidle pooled TLS connections: client RSS above one warm connection\n");
  std::printf("%-12s %-10s %-14s %-16s\n", "answers", "kept open", "RSS delta", "per connection");
  for (int n : {16, 32, 64, 128, 256}) {
    auto client = vantel::net::make_http_client(config).value();
    // One connection first, so the CA store and TLS context are counted in
    // the start, not in the connections.
    get(*client, 0).wait();
    std::this_thread::sleep_for(milliseconds(200));
    int sockets0 = open_sockets();
    double rss0 = rss_kib();
    std::vector<std::future<bool>> all;
    for (int h = 1; h <= n && h < kMaxConnections; ++h) all.push_back(get(*client, h));
    int failed = 0;
    for (auto& f : all) failed += f.get() ? 0 : 1;
    std::this_thread::sleep_for(milliseconds(300));
    int kept = open_sockets() - sockets0;
    double delta = rss_kib() - rss0;
    std::printf("%-12zu %-10d %8.0f KiB   %8.1f KiB%s\n", all.size(), kept, delta, kept > 0 ? delta / kept : 0.0,
                failed ? " (some failed)" : "");
    client.reset();
    std::this_thread::sleep_for(milliseconds(200));
  }

  std::printf("\nopen TLS connections, each waiting for its answer: client RSS above one warm connection\n");
  std::printf("%-12s %-10s %-14s %-16s\n", "requests", "open", "RSS delta", "per connection");
  for (int n : {16, 64, 128, 255}) {
    auto client = vantel::net::make_http_client(config).value();
    get(*client, 0).wait();
    std::this_thread::sleep_for(milliseconds(200));
    int sockets0 = open_sockets();
    double rss0 = rss_kib();
    std::vector<std::future<bool>> all;
    for (int h = 1; h <= n && h < kMaxConnections; ++h) all.push_back(get(*client, h, "/slow"));
    // Every connection made and its request sent, the answers still held.
    std::this_thread::sleep_for(milliseconds(1500));
    int open = open_sockets() - sockets0;
    double delta = rss_kib() - rss0;
    for (auto& f : all) f.wait();
    std::printf("%-12zu %-10d %8.0f KiB   %8.1f KiB\n", all.size(), open, delta, open > 0 ? delta / open : 0.0);
    client.reset();
    std::this_thread::sleep_for(milliseconds(200));
  }
  close(to_child[1]);
  waitpid(child, nullptr, 0);
  return 0;
}
