/*
 * Fills the settings record from the compiled-in constants and lets a JSON object replace single
 * fields by key. Both take overloads leave their target alone when the key is absent or the value
 * has the wrong type, and apply_overrides runs one for each field.
 */
#include "lib/settings.h"

#include "product_settings.h"

namespace vantel {
namespace {

template <std::size_t N>
std::vector<std::string> list(const std::array<std::string_view, N>& a) {
  return {a.begin(), a.end()};
}

Status<> take(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end()) return ok_status();
  if (!it->is_string()) return fail(std::string("ustawienie ") + key + " musi być tekstem");
  out = it->get<std::string>();
  return ok_status();
}

Status<> take(const Json& j, const char* key, std::vector<std::string>& out) {
  auto it = j.find(key);
  if (it == j.end()) return ok_status();
  if (!it->is_array()) return fail(std::string("ustawienie ") + key + " musi być listą tekstów");
  // Collected aside first, so a non-string element halfway through leaves the old list in place.
  std::vector<std::string> v;
  for (const auto& e : *it) {
    if (!e.is_string()) return fail(std::string("ustawienie ") + key + " musi być listą tekstów");
    v.push_back(e.get<std::string>());
  }
  out = std::move(v);
  return ok_status();
}

}  // namespace

AppSettings built_in_settings() {
  namespace s = vantel::settings;
  AppSettings a;
  a.product = std::string(s::product);
  a.version = std::string(s::version);
  a.app_id = std::string(s::app_id);
  a.sign_in_hosts = list(s::sign_in_hosts);
  a.sign_in_suffixes = list(s::sign_in_suffixes);
  a.api_hosts = list(s::api_hosts);
  a.api_suffixes = list(s::api_suffixes);
  a.site_origin = std::string(s::site_origin);
  a.own_site_hosts = list(s::own_site_hosts);
  a.script_cdn = std::string(s::script_cdn);
  a.media_host = std::string(s::media_host);
  return a;
}

Status<> apply_overrides(AppSettings& a, const Json& o) {
  if (!o.is_object()) return fail("plik ustawień musi zawierać obiekt JSON");
  // The braced list is built in full, left to right, before the loop looks at any result. So a bad
  // "version" does not stop a valid "api_hosts" from being applied, and the error returned is the
  // first in this order; after a failure the settings may be partly replaced.
  for (auto r : {take(o, "product", a.product), take(o, "version", a.version), take(o, "app_id", a.app_id),
                 take(o, "sign_in_hosts", a.sign_in_hosts), take(o, "sign_in_suffixes", a.sign_in_suffixes),
                 take(o, "api_hosts", a.api_hosts), take(o, "api_suffixes", a.api_suffixes),
                 take(o, "site_origin", a.site_origin), take(o, "own_site_hosts", a.own_site_hosts),
                 take(o, "script_cdn", a.script_cdn), take(o, "media_host", a.media_host)})
    if (!r) return r;
  return ok_status();
}

}  // namespace vantel
