// Per-request decompression of bundle entries.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "util/result.h"

namespace vantel::assets {

// Decodes one complete Brotli stream (RFC 7932). A truncated or corrupt
// stream, or trailing bytes after its end, is an error.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace vantel::assets
