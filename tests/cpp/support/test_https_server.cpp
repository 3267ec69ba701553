/*
 * Makes a throwaway CA and server certificate with the openssl tool, and runs an httplib HTTPS
 * server on loopback that notes each request before routing it. Tests steer answers from their own
 * thread: a PieceGate queues body pieces that a chunked response takes out one at a time, and a
 * Latch holds a waiter until it is opened. Each of these guards its state with its own mutex.
 * Handlers belong on the server before start(), which binds the port and returns once the server
 * is running.
 */
#include "support/test_https_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace vantel::testing {
namespace {

bool run(const std::string& command) {
  std::string quiet = command + " >/dev/null 2>&1";
  return std::system(quiet.c_str()) == 0;
}

// Keeps spaces and `$` in a path away from the shell; the path itself must hold no single quote.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

std::optional<TestCertificates> make_test_certificates(const std::vector<std::string>& names) {
  std::random_device rd;
  TestCertificates c;
  c.dir = fs::temp_directory_path() / ("vantel-tls-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(c.dir);
  c.ca_file = c.dir / "ca.pem";
  c.cert_file = c.dir / "server.pem";
  c.key_file = c.dir / "server.key";
  fs::path ca_key = c.dir / "ca.key", csr = c.dir / "server.csr", ext = c.dir / "ext.cnf";
  {
    std::ofstream e(ext);
    e << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
      << "subjectAltName=IP:127.0.0.1";
    for (const auto& n : names) e << ",DNS:" << n;
    e << "\n";
  }
  // -nodes leaves the keys unencrypted, so no command stops to ask for a passphrase.
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // The order matters: the CA comes first, then the server's key and signing request, then the CA
  // signs that request with the extensions above. The first failure skips the rest.
  bool made =
      run("openssl req -x509 " + ec + " -keyout " + quote(ca_key) + " -out " + quote(c.ca_file) +
          " -days 2 -subj '/CN=vantel test CA' -addext 'basicConstraints=critical,CA:TRUE'"
          " -addext 'keyUsage=critical,keyCertSign,cRLSign'") &&
      run("openssl req " + ec + " -keyout " + quote(c.key_file) + " -out " + quote(csr) + " -subj '/CN=localhost'") &&
      run("openssl x509 -req -in " + quote(csr) + " -CA " + quote(c.ca_file) + " -CAkey " + quote(ca_key) +
          " -CAcreateserial -out " + quote(c.cert_file) + " -days 2 -extfile " + quote(ext));
  if (!made) {
    ADD_FAILURE() << "openssl could not make the test certificates";
    return std::nullopt;
  }
  return c;
}

std::vector<std::string> SeenRequest::values(const std::string& name) const {
  std::vector<std::string> out;
  // A header sent several times gives one entry per occurrence, and a missing one gives an empty
  // list.
  auto range = headers.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

void PieceGate::put(Item item) {
  {
    std::lock_guard lock(m_);
    items_.push_back(std::move(item));
  }
  cv_.notify_all();
}
void PieceGate::push(std::string piece) { put({Item::piece, std::move(piece)}); }
void PieceGate::end() { put({Item::end, {}}); }
void PieceGate::drop() { put({Item::drop, {}}); }

std::optional<PieceGate::Item> PieceGate::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(m_);
  // The condition is checked before sleeping, so items queued before the response asks for them
  // are not missed. Running out of time gives nullopt, which serve() treats like a drop.
  if (!cv_.wait_for(lock, wait, [&] { return !items_.empty(); })) return std::nullopt;
  Item item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void PieceGate::serve(std::shared_ptr<PieceGate> gate, httplib::Response& res, const std::string& content_type) {
  // The lambda shares ownership of the gate, so it outlives a test that lets go of its pointer
  // while the answer is still streaming. httplib calls it again and again, and each call takes one
  // item.
  res.set_chunked_content_provider(content_type, [gate](size_t, httplib::DataSink& sink) {
    // A gate nobody feeds for long ends the answer by dropping it, so a
    // forgotten stream never keeps a test waiting.
    auto item = gate->next(std::chrono::seconds(60));
    // Returning false breaks the answer off without the closing chunk, so the client sees a cut
    // body and not a complete one.
    if (!item || item->kind == Item::drop) return false;
    if (item->kind == Item::end) {
      // done() writes the closing zero-length chunk, which is what makes the body complete.
      sink.done();
      return true;
    }
    return sink.write(item->data.data(), item->data.size());
  });
}

void Latch::open() {
  {
    std::lock_guard lock(m_);
    // Nothing here sets it back, so a wait that begins after the opening returns true at once.
    open_ = true;
  }
  cv_.notify_all();
}

bool Latch::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, limit, [&] { return open_; });
}

TestHttpsServer::TestHttpsServer(const TestCertificates& certs, int threads)
    : server_(certs.cert_file.c_str(), certs.key_file.c_str()) {
  // httplib owns and deletes the pool. A connection keeps its thread while it is served, so
  // `threads` limits how many are served at once.
  server_.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(m_);
    seen_.push_back(SeenRequest{req.method, req.target, req.headers, req.body});
    // Unhandled passes the request on to the handlers the test registered; this hook only takes
    // notes, under the lock because several pool threads may run it together.
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

void TestHttpsServer::start() {
  if (!server_.is_valid()) {
    ADD_FAILURE() << "the test HTTPS server could not load its certificate";
    return;
  }
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    ADD_FAILURE() << "the test HTTPS server could not bind a loopback port";
    port_ = 0;
    return;
  }
  // Binding came first, so the port is already known here. The wait below keeps start() from
  // returning before the listening loop runs.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestHttpsServer::~TestHttpsServer() {
  // Opened before the join, so a handler waiting on this latch can finish; the listening thread
  // ends only after its pool has.
  shutdown_.open();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::vector<SeenRequest> TestHttpsServer::requests() {
  std::lock_guard lock(m_);
  // Returns a copy made under the lock, so the caller can walk it while further requests arrive.
  return seen_;
}

std::size_t TestHttpsServer::request_count() {
  std::lock_guard lock(m_);
  return seen_.size();
}

}  // namespace vantel::testing
