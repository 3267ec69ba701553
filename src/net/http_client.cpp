#include "net/http_client.h"

#include <curl/curl.h>

namespace vantel::net {

Result<std::shared_ptr<HttpClient>> make_http_client(const AppSettings&, const ClientExtras&,
                                                     std::function<std::string(const std::string&)>) {
  static CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return fail(curl_easy_strerror(init));
  return std::make_shared<HttpClient>();
}

}  // namespace vantel::net
