// url-cli: parses addresses read from standard input, one JSON value a line
// (an input string, or [input, base]), and writes one JSON value a line: the
// serialised URL, or null when the input (or its base) does not parse. Lets
// scripts compare the parser with other implementations.
#include <iostream>
#include <string>

#include "util/json.h"
#include "util/url.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    vantel::Json request = vantel::Json::parse(line, nullptr, false);
    vantel::Json answer = nullptr;
    if (request.is_string()) {
      auto url = vantel::url::parse(request.get<std::string>());
      if (url) answer = url->href();
    } else if (request.is_array() && request.size() == 2 && request[0].is_string() && request[1].is_string()) {
      auto base = vantel::url::parse(request[1].get<std::string>());
      if (base) {
        auto url = vantel::url::parse(request[0].get<std::string>(), &*base);
        if (url) answer = url->href();
      }
    } else {
      std::cerr << "url-cli: unreadable line: " << line << "\n";
      return 2;
    }
    out += answer.dump(-1, ' ', false, vantel::Json::error_handler_t::replace);
    out += '\n';
    if (out.size() > (1 << 16)) {
      std::cout << out;
      out.clear();
    }
  }
  std::cout << out;
  return 0;
}
