// A TLS server on loopback that writes exactly the bytes a test scripts, so
// a test can send what no well-behaved HTTP server would: an answer longer
// than its length, a head cut anywhere, an odd header line, a reset.
#pragma once
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_https_server.h"

namespace vantel::testing {

struct RawReply {
  enum class Close {
    keep,   // the connection stays open for the next request
    clean,  // a TLS close_notify, then FIN
    bare,   // FIN without close_notify
    reset,  // a TCP reset
  };
  std::string bytes;
  Close close = Close::keep;
  // Written this long after `bytes`, on the same connection (bytes the
  // client did not ask for, arriving once its answer looks complete).
  std::chrono::milliseconds later_after{0};
  std::string later;
};

class RawTlsServer {
 public:
  // `script` gets the request's head (up to the blank line), the request's
  // number on its connection (0 for the first) and answers it.
  using Script = std::function<RawReply(const std::string& request_head, int on_connection)>;
  RawTlsServer(const TestCertificates& certs, Script script);
  ~RawTlsServer();
  RawTlsServer(const RawTlsServer&) = delete;
  RawTlsServer& operator=(const RawTlsServer&) = delete;

  int port() const { return port_; }
  int connections() const { return accepted_.load(); }
  // Connections whose client has closed or reset them, or that the script
  // closed.
  int closed() const { return closed_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Script script_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> closed_{0};
  std::thread acceptor_;
  std::mutex m_;
  std::vector<std::thread> workers_;
};

}  // namespace vantel::testing
