// Limits on a call's JSON arguments, checked before they are parsed: a page
// can send a body of a million nested brackets or of millions of tiny
// values, each of which costs a JSON tree many times its size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vantel::ipc {

struct JsonLimits {
  std::size_t max_depth = 256;         // arrays and objects inside one another
  std::size_t max_values = 2'000'000;  // values of any kind, keys included
};

// Why `text` is over the limits, or nothing. One pass over the bytes, no
// allocation; the text's own syntax is left to the parser.
std::optional<std::string> json_over_limits(const std::uint8_t* text, std::size_t size, const JsonLimits& limits);

// JSON arguments up to this size are parsed where the call arrives; larger
// ones only on the worker pool, so a large text never holds the thread that
// takes the calls (the window's main thread). A command that must run there
// in arrival order takes no more than this.
inline constexpr std::size_t kInlineJsonBytes = 1u << 20;

}  // namespace vantel::ipc
