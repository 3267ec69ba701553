/*
 * Turns system clock instants into whole seconds since 1970, with anything earlier than that read
 * as 0.
 */
#include "lib/clock.h"

namespace vantel {

std::int64_t seconds_since_epoch(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::int64_t now_seconds() { return seconds_since_epoch(std::chrono::system_clock::now()); }

}  // namespace vantel
