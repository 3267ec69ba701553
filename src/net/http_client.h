// The one HTTPS client of the program. (Initial form: the network module
// replaces this with the curl multi client on its own thread.)
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "lib/app.h"
#include "util/result.h"

namespace vantel::net {

class HttpClient {
 public:
  virtual ~HttpClient() = default;
};

Result<std::shared_ptr<HttpClient>> make_http_client(const AppSettings& settings, const ClientExtras& extras,
                                                     std::function<std::string(const std::string&)> system_proxy);

}  // namespace vantel::net
