// The page-side host script (src/host/page/host.js, built into the program)
// with this run's values filled in.
#pragma once
#include <string>
#include <string_view>

namespace vantel::host {

struct PageScriptValues {
  std::string key;              // the per-run key
  std::string endpoint;         // base of the command endpoint, without a trailing "/"
  std::string origin;           // the application's origin
  std::string stream;           // event-stream URL, or "" when the host calls the receiver itself
  bool escape_percent = false;  // the host's server percent-decodes header values
  std::string page;             // the page load's id when the host chooses it, else "" (the page draws one)
};

// The script text. The values are the host's own (hex key, fixed URLs), but
// are escaped for a JavaScript string all the same.
std::string page_script(const PageScriptValues& values);

}  // namespace vantel::host
