// The two URI schemes of the window: the application's origin
// vantel://localhost, served from the bundle, and the command endpoint
// ipc://localhost/<command>.
#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "app/app.h"
#include "assets/serve.h"
#include "host/gtk/transport.h"

namespace vantel::gtk {

inline constexpr const char* kAppScheme = "vantel";
inline constexpr const char* kAppOrigin = "vantel://localhost";
inline constexpr const char* kIpcScheme = "ipc";
inline constexpr const char* kIpcEndpoint = "ipc://localhost";

struct SchemeContext {
  App* app = nullptr;
  WindowTransport* transport = nullptr;
  const assets::Bundle* bundle = nullptr;
  assets::CspSettings csp;
  // Test builds only: a source of extra files under the app origin, tried
  // before the bundle (nothing in the product).
  std::function<std::optional<assets::AssetResponse>(const std::string& path)> extra_files;
};

// Registers both schemes on `context` (secure and CORS-enabled, not local:
// local schemes lose Workers and Blob reads). `scheme` must outlive it.
void register_schemes(WebKitWebContext* context, SchemeContext* scheme);

// Answers `request` with a status, content type, headers and body
// (main thread). Exposed for the test-only schemes of the smoke host.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::vector<std::pair<std::string, std::string>>& headers, GBytes* body);
// The request body (POST), read whole; an error when it cannot be read to
// the length the request announced.
Result<std::vector<std::uint8_t>> read_request_body(WebKitURISchemeRequest* request);
// The same with the announced length already known (nothing: none announced).
Result<std::vector<std::uint8_t>> read_request_body(WebKitURISchemeRequest* request,
                                                    std::optional<std::uint64_t> declared);

}  // namespace vantel::gtk
