// Serving the web content from the bundle: what the window's custom scheme
// handler and the loopback harness call for every request to the
// application's origin.
//
//   const auto& bundle = vantel::assets::embedded_bundle();   // vantel_bundle
//   auto csp = vantel::assets::product_csp_settings("ipc://localhost");
//   auto nonce = vantel::assets::make_nonce();                // per page load
//   auto r = vantel::assets::serve_asset(bundle, "/konto/", csp, *nonce);
//   // r.status, r.content_type, r.headers (in order), r.body
//
// The nonce goes into the policy of HTML responses; the host uses the same
// nonce on the script it injects (see host_script.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/bundle.h"
#include "assets/csp.h"
#include "assets/host_script.h"
#include "assets/nonce.h"

namespace vantel::assets {

struct AssetResponse {
  int status = 200;  // 200, or 404 / 500 (text/plain body)
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::vector<std::uint8_t> body;                            // decompressed
  std::string served_path;                                   // the bundle path actually served, empty if none
};

// `request_path` is the path of the request with or without its query and
// fragment ("/tokens.css?v=1" is "/tokens.css"), still percent-encoded.
// Fallbacks: the path, path + ".html", path + "/index.html", the root page;
// "/404.html" is served only when asked for by name. HTML responses carry a
// Content-Security-Policy header with the page's inline-script hashes and
// `nonce`; the page bytes are sent unchanged.
AssetResponse serve_asset(const Bundle& bundle, std::string_view request_path, const CspSettings& csp,
                          std::string_view nonce);

}  // namespace vantel::assets
