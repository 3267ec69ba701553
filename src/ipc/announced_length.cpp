/*
 * Tries the header names in order of precedence and returns the first usable decimal length.
 */
#include "ipc/announced_length.h"

namespace vantel::ipc {

std::optional<std::uint64_t> announced_length(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const char* name : {"x-vantel-length", "content-length"})
    for (const auto& [k, v] : headers) {
      if (k != name) continue;
      // Nineteen digits always fit in 64 bits, so stoull cannot overflow; the break moves on to
      // the next header name.
      if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos) break;
      return std::stoull(v);
    }
  return std::nullopt;
}

}  // namespace vantel::ipc
