// The content-security policy sent with every page.
#pragma once
#include <span>
#include <string>
#include <string_view>

namespace vantel::assets {

struct CspSettings {
  std::string script_cdn;  // whole https host the pages load libraries from
  std::string media_host;  // the platform's user-content storage host
  // The local-http form of the command endpoint: "ipc://localhost" in the
  // window, "http://127.0.0.1:PORT" in the loopback harness. Empty: only
  // "ipc:" is allowed.
  std::string command_endpoint;
};

// The hosts from the build settings, with the caller's command endpoint.
CspSettings product_csp_settings(std::string command_endpoint);

// The policy text, directive by directive in a fixed order and separated by
// "; ". `hashes` are the page's "'sha256-…'" sources; the nonce (without
// quotes or prefix) is omitted when empty.
std::string content_security_policy(const CspSettings& settings, std::span<const std::string> hashes,
                                    std::string_view nonce);

}  // namespace vantel::assets
