#pragma once
#include <chrono>
#include <cstdint>

namespace vantel {

// Whole seconds since 1970-01-01 UTC, truncated; a clock set before 1970
// reads as 0. Every time the program stores or reports comes from here.
std::int64_t now_seconds();
// The same conversion for a given instant (for tests of the pre-1970 rule).
std::int64_t seconds_since_epoch(std::chrono::system_clock::time_point t);

}  // namespace vantel
