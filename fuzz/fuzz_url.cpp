// Fuzzes the URL parser: arbitrary bytes must never crash it, and every URL
// it accepts must serialise to a form that reads back as itself.
#include <cstdio>
#include <cstdlib>

#include "url_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string problem = vantel::fuzz::check_url_roundtrip(input);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
