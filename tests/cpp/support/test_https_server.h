// A loopback HTTPS server for tests of the network code, with a CA and a
// certificate made at test time by the openssl command. Handlers are the
// test's own (cpp-httplib); the server records every request it reads and
// offers a gate through which a test hands out body pieces one at a time.
#pragma once
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantel::testing {

struct TestCertificates {
  std::filesystem::path dir;
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

// A fresh CA and a server certificate for `names` (DNS names, wildcards
// allowed) plus 127.0.0.1, in a new temporary folder. Fails the test (and
// returns nothing) when openssl does not run.
std::optional<TestCertificates> make_test_certificates(const std::vector<std::string>& names);

struct SeenRequest {
  std::string method;
  std::string path;  // with the query
  httplib::Headers headers;
  std::string body;
  // All values of a header, in order (names compare case-insensitively).
  std::vector<std::string> values(const std::string& name) const;
};

// Body pieces on command: the test pushes pieces, an end, or a drop of the
// connection; the server writes each as soon as it is pushed.
class PieceGate {
 public:
  void push(std::string piece);
  void end();
  void drop();
  // Installs a chunked answer on `res` that follows the gate.
  static void serve(std::shared_ptr<PieceGate> gate, httplib::Response& res, const std::string& content_type);

 private:
  struct Item {
    enum Kind { piece, end, drop } kind;
    std::string data;
  };
  void put(Item item);
  std::optional<Item> next(std::chrono::milliseconds wait);
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Item> items_;
};

// Something a handler can wait on (a server that hangs until the test lets
// it go), released at the latest when the server stops.
class Latch {
 public:
  void open();
  bool wait(std::chrono::milliseconds limit);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

class TestHttpsServer {
 public:
  explicit TestHttpsServer(const TestCertificates& certs, int threads = 16);
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  int port() const { return port_; }
  bool ok() const { return port_ > 0; }
  httplib::SSLServer& http() { return server_; }
  std::vector<SeenRequest> requests();
  std::size_t request_count();
  // Released when the server stops, so hanging handlers let it stop.
  Latch& shutdown_latch() { return shutdown_; }

  void start();

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::vector<SeenRequest> seen_;
  Latch shutdown_;
};

}  // namespace vantel::testing
