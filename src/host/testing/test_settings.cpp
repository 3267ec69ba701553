/*
 * Applies a JSON settings file to the app in two parts: the HTTPS client's keys are erased from a
 * copy, which goes to apply_overrides, and are then read from the untouched original into the
 * client extras. The first error ends the load, and whatever was applied before it stays applied.
 */
#include "host/testing/test_settings.h"

#include <fstream>
#include <sstream>

namespace vantel::testing {

Status<> load_test_settings(App& app, const std::string& file) {
  std::ifstream in(file);
  if (!in) return fail("cannot read " + file);
  std::stringstream s;
  s << in.rdbuf();
  // With exceptions turned off, a syntax error gives a discarded value, which the next check
  // reports.
  Json j = Json::parse(s.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail(file + ": not a JSON object");
  Json overrides = j;
  overrides.erase("ca_file");
  overrides.erase("connect_to");
  if (auto r = apply_overrides(app.settings, overrides); !r) return r;
  if (auto it = j.find("ca_file"); it != j.end()) {
    if (!it->is_string()) return fail(file + ": ca_file must be a string");
    app.client_extras.ca_file = *it;
  }
  if (auto it = j.find("connect_to"); it != j.end()) {
    if (!it->is_array()) return fail(file + ": connect_to must be an array of strings");
    for (const auto& e : *it) {
      if (!e.is_string()) return fail(file + ": connect_to must be an array of strings");
      app.client_extras.connect_to.push_back(e);
    }
  }
  return ok_status();
}

}  // namespace vantel::testing
