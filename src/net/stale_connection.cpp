/*
 * Matches a local port to an open socket, peeks at that connection for early input, and can shut
 * it down.
 */
#include "net/stale_connection.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cstring>

namespace vantel::net {

int socket_on_local_port(const std::unordered_set<int>& open_sockets, int local_port) {
  for (int fd : open_sockets) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) continue;
    // Stays -1 for other address families, so such a socket cannot match a real port.
    int port = -1;
    if (a.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    if (port == local_port) return fd;
  }
  return -1;
}

bool has_unasked_bytes(CURL* easy, int fd) {
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls &&
      tls->backend == CURLSSLBACKEND_OPENSSL && tls->internals) {
    auto* ssl = static_cast<SSL*>(tls->internals);
    const unsigned char* alpn = nullptr;
    unsigned int alpn_len = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
    if (alpn_len == 2 && std::memcmp(alpn, "h2", 2) == 0) return false;
    // Bytes OpenSSL has already decrypted have left the socket, so the peek below would miss them.
    if (SSL_pending(ssl) > 0) return true;
  }
  if (fd < 0) return false;
  char c;
  // Peeking leaves the byte unread. An idle socket gives -1 and a closed one 0, so both count as
  // nothing waiting.
  return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void give_up_connection(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

}  // namespace vantel::net
