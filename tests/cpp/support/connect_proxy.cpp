/*
 * Accepts loopback clients on one thread and gives each a tunnel thread of its own, which reads
 * the CONNECT head, notes the target it names, connects to the fixed local port instead and copies
 * bytes both ways until a side closes. The targets, sockets and tunnel threads are added to their
 * lists under one mutex. Sockets stay open until the destructor, which wakes and joins the threads
 * before it closes any descriptor.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vantel::testing {
namespace {

int connect_local(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool send_all(int s, const char* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the test program.
    ssize_t w = send(s, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

ConnectProxy::ConnectProxy(int target_port) : target_port_(target_port) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // No port was set in the address, so the kernel picks a free one and getsockname reads it back.
  // On failure port_ stays 0 and no thread starts.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 64) != 0) return;
  socklen_t len = sizeof a;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(m_);
    // Shutdown wakes a tunnel blocked in recv but keeps the descriptor number taken, so no other
    // socket can get that number while the thread still uses it.
    for (int s : sockets_) shutdown(s, SHUT_RDWR);
  }
  // Joined without the lock, because a tunnel may still need m_ to record its target or upstream
  // socket. The acceptor has ended, so the list no longer grows.
  for (auto& t : tunnels_) t.join();
  for (int s : sockets_) close(s);
  close(listener_);
}

std::vector<std::string> ConnectProxy::targets() {
  std::lock_guard lock(m_);
  return targets_;
}

void ConnectProxy::accept_loop() {
  while (!stopping_) {
    int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::lock_guard lock(m_);
    sockets_.push_back(c);
    tunnels_.emplace_back([this, c] { tunnel(c); });
  }
}

void ConnectProxy::tunnel(int client) {
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  std::string first = head.substr(0, head.find("\r\n"));
  if (first.rfind("CONNECT ", 0) != 0) {
    send_all(client, "HTTP/1.1 405 Method Not Allowed\r\n\r\n", 36);
    return;
  }
  {
    std::lock_guard lock(m_);
    // For "CONNECT api.test:443 HTTP/1.1" the name starts at 8 and the next space is at 20, so 12
    // characters are kept: "api.test:443".
    targets_.push_back(first.substr(8, first.find(' ', 8) - 8));
  }
  int upstream = connect_local(target_port_);
  if (upstream < 0) {
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\n\r\n", 28);
    return;
  }
  {
    std::lock_guard lock(m_);
    sockets_.push_back(upstream);
  }
  const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  send_all(client, ok, sizeof ok - 1);
  ++open_;
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  while (!stopping_) {
    // The 200 ms limit lets an idle tunnel look at stopping_ again.
    if (poll(fds, 2, 200) < 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
      // 1 - i is the opposite side. A hang-up also goes through recv, so bytes still queued are
      // relayed before its 0 ends the tunnel.
      if (n <= 0 || !send_all(fds[1 - i].fd, buf, static_cast<size_t>(n))) done = true;
    }
    if (done) break;
  }
  --open_;
  shutdown(client, SHUT_RDWR);
  shutdown(upstream, SHUT_RDWR);
}

}  // namespace vantel::testing
