// The connectivity monitor: a HEAD probe of the web site at start-up, then
// 30 seconds after the end of each probe or at once when woken.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "ipc/dispatcher.h"
#include "lib/app_state.h"
#include "net/http_client.h"

namespace vantel::net {

inline constexpr std::chrono::seconds kProbePeriod{30};
inline constexpr std::chrono::seconds kProbeLimit{5};

struct ProbeResult {
  bool online = true;
  std::string detail;   // "" when online
  bool decided = true;  // false: the probe says nothing about the network
};

// One probe of `site_origin` + "/" through `client`, answered within
// `limit`. Waits for the answer; gives up early (as offline) when
// `abandoned` turns true, so the probe never outlives its application.
ProbeResult probe_site(HttpClient& client, const std::string& site_origin, std::chrono::milliseconds limit,
                       const std::function<bool()>& abandoned = {});

struct MonitorTiming {
  std::chrono::milliseconds period = kProbePeriod;
  std::chrono::milliseconds limit = kProbeLimit;
};

// Starts the monitor as a detached task on the dispatcher's worker pool,
// announcing to the dispatcher's host. It runs for as long as the
// application state and the client exist.
void start_monitor(ipc::Dispatcher& dispatcher, std::weak_ptr<AppState> state, std::weak_ptr<HttpClient> client,
                   std::string site_origin, MonitorTiming timing = {});

}  // namespace vantel::net
