/*
 * Scans the JSON bytes once, counting brackets and separators outside strings, and stops at the
 * first limit passed.
 */
#include "ipc/json_limits.h"

namespace vantel::ipc {

std::optional<std::string> json_over_limits(const std::uint8_t* text, std::size_t size, const JsonLimits& limits) {
  std::size_t depth = 0, values = 1;
  bool in_string = false;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t c = text[i];
    if (in_string) {
      // Skips the escaped byte, so \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limits.max_depth) return "nested deeper than " + std::to_string(limits.max_depth) + " levels";
        break;
      case ']':
      case '}':
        if (depth) --depth;
        break;
      case ',':
      case ':':
        // Each separator stands for one more value: {"a":1,"b":2} has three, so the count goes
        // from 1 to 4.
        if (++values > limits.max_values) return "more than " + std::to_string(limits.max_values) + " values";
        break;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace vantel::ipc
