/*
 * Walks the arguments once from left to right and stops at the first error; checks that need the
 * whole command line follow the loop. A repeated option keeps its last value.
 */
#include "host/devhost/options.h"

#include <cstdlib>
#include <string_view>

namespace vantel::devhost {

Result<Options> parse_options(int argc, char** argv) {
  Options o;
  // Tracked apart from the value, because 0 is both the default port and a valid request.
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Steps i past the value it takes, so the loop does not read that value as an option.
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= argc) return fail(std::string(a) + " needs a value");
      return std::string(argv[++i]);
    };
    if (a == "--port") {
      auto v = value();
      if (!v) return fail(v.error());
      char* end = nullptr;
      long p = std::strtol(v->c_str(), &end, 10);
      // Text left after the digits is refused, so 80x fails.
      if (!end || *end || p < 0 || p > 65535) return fail("bad port " + *v);
      o.port = static_cast<int>(p);
      have_port = true;
    } else if (a == "--settings") {
      auto v = value();
      if (!v) return fail(v.error());
      o.settings_file = *v;
    } else if (a == "--pick-folder") {
      auto v = value();
      if (!v) return fail(v.error());
      o.pick_folder = *v;
    } else if (a == "--pick-cancel") {
      o.pick_cancel = true;
    } else if (a == "--test-commands") {
      o.test_commands = true;
    } else {
      return fail("unknown option " + std::string(a));
    }
  }
  if (!have_port) return fail("--port is required");
  if (o.pick_folder && o.pick_cancel) return fail("--pick-folder and --pick-cancel exclude each other");
  return o;
}

}  // namespace vantel::devhost
