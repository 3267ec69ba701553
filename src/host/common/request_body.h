// Reading a command's request body off the web view's stream. A body that
// cannot be read whole is refused rather than handed on short: a folder
// write must never store part of a file and report success.
#pragma once
#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace vantel::host {

// Reads `in` to its end. `declared` is the length the request announced
// (Content-Length), if any: a stream that ends before or runs past it, or
// that fails to read, is an error. A null stream is an empty body.
Result<std::vector<std::uint8_t>> read_body_stream(GInputStream* in, std::optional<std::uint64_t> declared);

// The same rule for a body a host already holds in memory (the harness's
// HTTP library reads it before the handler runs).
Result<std::vector<std::uint8_t>> read_body_bytes(std::string_view data, std::optional<std::uint64_t> declared);

// The page-facing text of that refusal.
inline constexpr const char* kBodyUnreadable = "treść wywołania nie dotarła w całości";

}  // namespace vantel::host
