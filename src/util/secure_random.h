// The system's secure random source (getrandom), for the per-run key, page
// nonces and folder identifiers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/result.h"

namespace vantel {

// Fills `out` with `size` random bytes; on failure, the errno value.
Result<Unit, int> fill_secure_random(std::uint8_t* out, std::size_t size);

// Lower-case hex digits of `size` bytes.
std::string hex_lower(const std::uint8_t* data, std::size_t size);

}  // namespace vantel
