// A pooled HTTP/1 connection that holds bytes nobody asked for (a server
// that sent more than its answer announced, or something after it) must not
// carry the next request: that request would be answered with those bytes.
// curl checks only that a pooled connection is still open, so the client
// looks itself, just before a reused connection is used, and gives up a
// connection that fails the look.
#pragma once
#include <curl/curl.h>

#include <unordered_set>

namespace vantel::net {

// The socket among `open_sockets` bound to the local port `local_port`, or -1.
int socket_on_local_port(const std::unordered_set<int>& open_sockets, int local_port);

// Whether the connection `easy` is about to reuse (its socket `fd`) has bytes
// waiting, decrypted or not. A multiplexed (HTTP/2) connection is never
// stale this way: its frames say which stream they belong to.
bool has_unasked_bytes(CURL* easy, int fd);

// Makes the connection on `fd` unusable, so that curl drops it instead of
// pooling it again; curl still closes the socket itself.
void give_up_connection(int fd);

}  // namespace vantel::net
