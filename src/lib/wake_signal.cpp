/*
 * Keeps the wake-up as a flag under the mutex, so a notify that comes before the wait is still
 * seen by it.
 */
#include "lib/app_state.h"

namespace vantel {

void WakeSignal::notify() {
  {
    std::lock_guard lock(m_);
    permit_ = true;
  }
  cv_.notify_one();
}

bool WakeSignal::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_);
  bool woken = cv_.wait_for(lock, timeout, [&] { return permit_; });
  permit_ = false;
  return woken;
}

bool WakeSignal::take() {
  std::lock_guard lock(m_);
  return std::exchange(permit_, false);
}

}  // namespace vantel
