// How the one HTTPS client is built: the user agent, the extra trust and
// routing only the test harness sets, and where the proxy comes from.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace vantel::net {

// Extra options only the test harness sets for the HTTPS client.
struct ClientExtras {
  std::string ca_file;                  // PEM of extra trusted CAs
  std::vector<std::string> connect_to;  // "HOST:PORT:CONNECT-HOST:CONNECT-PORT"
};

struct ClientConfig {
  std::string user_agent;
  ClientExtras extras;
  // Resolver of the desktop's proxy for an address, used when no proxy
  // variable applies; may be empty.
  std::function<std::string(const std::string& url)> system_proxy;
  // The proxy variables, read once when the client is built.
  std::function<const char*(const char*)> getenv;
};

}  // namespace vantel::net
