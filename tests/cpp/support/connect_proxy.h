// A minimal HTTP CONNECT proxy on loopback for tests: it records each
// tunnel target a client asks for and relays the tunnel to one fixed local
// port, whatever the target named.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantel::testing {

class ConnectProxy {
 public:
  explicit ConnectProxy(int target_port);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The "host:port" of every CONNECT request so far.
  std::vector<std::string> targets();
  // Tunnels relaying right now: a client that lets its connection go is
  // seen here as soon as the proxy reads the close.
  int open_tunnels() const { return open_; }

 private:
  void accept_loop();
  void tunnel(int client);

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> open_{0};
  std::thread acceptor_;
  std::mutex m_;
  std::vector<std::string> targets_;
  std::vector<std::thread> tunnels_;
  std::vector<int> sockets_;
};

}  // namespace vantel::testing
