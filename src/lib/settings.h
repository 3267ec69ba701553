// The build settings as the running core uses them. The product takes them
// as built from settings/product.json; only the test harness may replace
// some of them (test host names), never the product itself.
#pragma once
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vantel {

struct AppSettings {
  std::string product;
  std::string version;
  std::string app_id;
  std::vector<std::string> sign_in_hosts;
  std::vector<std::string> sign_in_suffixes;
  std::vector<std::string> api_hosts;
  std::vector<std::string> api_suffixes;
  std::string site_origin;
  std::vector<std::string> own_site_hosts;
  std::string script_cdn;
  std::string media_host;
  std::string user_agent() const { return product + "-desktop/" + version; }
};

// The settings compiled into the program.
AppSettings built_in_settings();
// Replaces each setting named in `overrides` (keys as in product.json).
Status<> apply_overrides(AppSettings& settings, const Json& overrides);

}  // namespace vantel
