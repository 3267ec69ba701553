// The connectivity state: one decision at a time recorded in the shared
// state, the connection log, and the net-status event that tells the pages.
#pragma once
#include <sqlite3.h>

#include <string_view>

#include "ipc/host_port.h"
#include "lib/app_state.h"
#include "util/json.h"
#include "util/result.h"

namespace vantel::net {

inline constexpr std::string_view kNetStatusEvent = "net-status";

// Records one decision. Only the caller that actually flips the flag (or a
// forced call) writes the log row and emits the event, so simultaneous
// callers with the same news produce one row and one event.
void set_online(AppState& state, ipc::HostPort* host, bool online, std::string_view detail, bool force);

// Asks the monitor to probe now; any number of requests before it wakes
// count as one.
void request_recheck(AppState& state);

// Appends a log row stamped now and keeps the newest 5,000 ids. The caller
// holds the database lock.
Status<> log_connection(sqlite3* db, std::string_view state, std::string_view detail);

Json net_status_payload(bool online, std::int64_t checked_at);

}  // namespace vantel::net
