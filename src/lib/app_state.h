// The one shared application state. Each field is synchronised on its own:
// two independent locks and two atomics. No code path holds both locks at
// once, and neither is held across a network wait or a dialog; only the
// connectivity decision wraps its database write in a lock of its own.
//
// It holds state, not services: the HTTPS client and the gateway's registry
// of running streams belong to those who use them, so this record sits below
// the network and the commands and knows neither.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "db/database.h"
#include "lib/guarded.h"
#include "lib/session_claims.h"

namespace vantel {

// A single-permit wake-up signal: any number of requests before the waiter
// runs leave one permit.
class WakeSignal {
 public:
  void notify();
  // Waits until a permit is there or `timeout` passes; true when woken.
  bool wait_for(std::chrono::milliseconds timeout);
  bool take();  // takes a pending permit without waiting

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool permit_ = false;
};

struct AppState {
  Guarded<db::Connection> db;
  Guarded<std::optional<IdentityClaims>> session;
  std::atomic<bool> online{true};
  std::atomic<std::int64_t> checked_at{0};
  // Serialises connectivity decisions from the flag change to the event, so
  // the flag, the last log row and the last event always tell the same
  // state. The database lock is taken inside it, never the other way round.
  std::mutex online_decision;
  WakeSignal recheck;

  explicit AppState(db::Connection conn) : db(std::move(conn)) {}
};

}  // namespace vantel
