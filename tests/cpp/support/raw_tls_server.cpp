/*
 * Runs a TLS listener whose answers come from a script instead of an HTTP library. The accept
 * thread starts one worker per connection; the worker does the handshake, then cuts requests out
 * of the decrypted stream, passes each head to the script and writes the reply's bytes as they
 * are. The reply also decides whether the connection lives on or how it ends. Loops that wait for
 * input poll with short limits, so setting stopping_ is enough to end idle threads before the
 * destructor joins them.
 */
#include "support/raw_tls_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace vantel::testing {
namespace {

// Reads one request head and its announced body; false when the client
// closed or the server is stopping.
bool read_request(SSL* ssl, int fd, const std::atomic<bool>& stopping, std::string& pending, std::string& head) {
  // Bytes past the current request stay in `pending` for the next call, so requests sent back to
  // back are answered one by one.
  for (;;) {
    auto end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = pending.substr(0, end + 4);
      std::size_t body = 0;
      auto at = head.find("\r\nContent-Length:");
      if (at == std::string::npos) at = head.find("\r\ncontent-length:");
      // 17 is the length of "\r\nContent-Length:"; stoul skips the space after it and stops at the
      // line's end.
      if (at != std::string::npos) body = std::stoul(head.substr(at + 17));
      // With the blank line found at 50 and a body of 10, 50 + 4 + 10 = 64 bytes must be there;
      // until then the loop reads on.
      if (pending.size() >= end + 4 + body) {
        pending.erase(0, end + 4 + body);
        return true;
      }
    }
    // Bytes OpenSSL has already decrypted no longer show on the socket, so polling for them could
    // wait for nothing.
    if (SSL_pending(ssl) == 0) {
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, 100);
      if (stopping) return false;
      if (r == 0) continue;
    }
    char buf[16384];
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

bool write_all(SSL* ssl, const std::string& bytes) {
  // An empty string counts as written, since SSL_write has no defined result for zero bytes.
  return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
}

}  // namespace

RawTlsServer::RawTlsServer(const TestCertificates& certs, Script script) : script_(std::move(script)) {
  // A client that closes while the server still writes must fail the
  // write, not end the test program.
  signal(SIGPIPE, SIG_IGN);
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certs.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, certs.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    ADD_FAILURE() << "the raw TLS server could not load its certificate";
    return;
  }
  // HTTP/1.1 only, whatever the client offers.
  SSL_CTX_set_alpn_select_cb(
      ctx_,
      [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen, void*) {
        // The offer is a row of names, each after a length byte. For 2 "h2" 8 "http/1.1" the index
        // goes from 0 to 3, where the 8 matches, and the answer points at index 4.
        for (unsigned i = 0; i < inlen; i += in[i] + 1u)
          if (in[i] == 8 && std::memcmp(in + i + 1, "http/1.1", 8) == 0) {
            *out = in + i + 1;
            *outlen = 8;
            return SSL_TLSEXT_ERR_OK;
          }
        // Without a match the handshake still goes on, only with no protocol agreed.
        return SSL_TLSEXT_ERR_NOACK;
      },
      nullptr);
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd_, 512) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "the raw TLS server could not listen";
    return;
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawTlsServer::~RawTlsServer() {
  stopping_ = true;
  // The acceptor must end first, as it is what adds workers; after that the swapped-out list is
  // complete.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (ctx_) SSL_CTX_free(ctx_);
}

void RawTlsServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    accepted_++;
    std::lock_guard lock(m_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void RawTlsServer::serve(int fd) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  bool closed_by_script = false;
  // A client that refuses the certificate fails here: the script never runs, yet the connection
  // counts as accepted and closed.
  if (SSL_accept(ssl) == 1) {
    std::string pending, head;
    // `n` starts at 0 for each connection and grows with each request answered, so a script can
    // tell a reused connection from a new one.
    for (int n = 0; !stopping_ && read_request(ssl, fd, stopping_, pending, head); ++n) {
      RawReply reply = script_(head, n);
      bool ok = write_all(ssl, reply.bytes);
      if (ok && !reply.later.empty()) {
        std::this_thread::sleep_for(reply.later_after);
        ok = write_all(ssl, reply.later);
      }
      if (!ok) break;
      if (reply.close == RawReply::Close::keep) continue;
      closed_by_script = true;
      if (reply.close == RawReply::Close::clean) {
        // One call sends close_notify without waiting for the client's. `bare` skips this step, so
        // its client sees the stream end with no TLS goodbye.
        SSL_shutdown(ssl);
      } else if (reply.close == RawReply::Close::reset) {
        // Lingering switched on with zero seconds makes the close below send a reset instead of a
        // FIN.
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      break;
    }
  }
  (void)closed_by_script;
  closed_++;
  SSL_free(ssl);
  close(fd);
}

}  // namespace vantel::testing
