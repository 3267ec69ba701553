#include "net/monitor.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "net/connectivity.h"
#include "util/url.h"

namespace vantel::net {
namespace {

constexpr std::chrono::milliseconds kWaitSlice{200};

std::string site_host(const std::string& site_origin) {
  auto u = url::parse(site_origin);
  return u ? u->hostname() : site_origin;
}

// The reason of a failed probe, in the order the log promises: a time-out
// first, then a connection that could not be made, then anything else.
std::string_view probe_reason(FailureKind kind) {
  switch (kind) {
    case FailureKind::timeout: return "brak odpowiedzi w 5 s";
    case FailureKind::connect: return "brak połączenia";
    default: return "błąd sieci";
  }
}

struct ProbeWait {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::optional<Failure> failure;

  void finish(std::optional<Failure> f) {
    {
      std::lock_guard lock(m);
      if (done) return;
      done = true;
      failure = std::move(f);
    }
    cv.notify_all();
  }
};

void run_monitor(std::weak_ptr<AppState> weak, std::weak_ptr<HttpClient> weak_client, ipc::HostPort* host,
                 std::string site_origin, MonitorTiming timing) {
  bool force = true;  // the first decision is always logged and announced
  for (;;) {
    std::shared_ptr<HttpClient> client;
    if (!weak.expired()) client = weak_client.lock();
    if (!client) return;
    ProbeResult result = probe_site(*client, site_origin, timing.limit, [&] { return weak.expired(); });
    client.reset();
    {
      auto s = weak.lock();
      if (!s) return;
      if (result.decided) {
        set_online(*s, host, result.online, result.detail, force);
        force = false;
      }
    }

    // The period runs from the end of the probe; a recheck ends it early.
    auto deadline = std::chrono::steady_clock::now() + timing.period;
    for (;;) {
      auto s = weak.lock();
      if (!s) return;
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, kWaitSlice);
      if (s->recheck.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(slice) +
                              std::chrono::milliseconds(1)))
        break;
    }
  }
}

}  // namespace

ProbeResult probe_site(HttpClient& client, const std::string& site_origin, std::chrono::milliseconds limit,
                       const std::function<bool()>& abandoned) {
  auto wait = std::make_shared<ProbeWait>();
  HttpRequest request;
  request.method = "HEAD";
  request.url = site_origin + "/";
  request.timeout = limit;
  StreamCallbacks cb;
  // Any answer at all, whatever its status, means the site is reachable.
  cb.on_head = [wait](const HttpHead&) {
    wait->finish(std::nullopt);
    return true;
  };
  cb.on_failure = [wait](const Failure& f) { wait->finish(f); };
  RequestId id = client.start(std::move(request), std::move(cb));

  std::unique_lock lock(wait->m);
  while (!wait->done) {
    if (abandoned && abandoned()) {
      lock.unlock();
      client.cancel(id);
      return ProbeResult{false, ""};
    }
    wait->cv.wait_for(lock, kWaitSlice);
  }
  if (!wait->failure) return ProbeResult{true, ""};
  // A probe that only waited for a busy host's connections learnt nothing.
  if (wait->failure->kind == FailureKind::waited) return ProbeResult{true, "", false};
  return ProbeResult{false, "HEAD " + site_host(site_origin) + ": " + std::string(probe_reason(wait->failure->kind))};
}

void start_monitor(ipc::Dispatcher& dispatcher, std::weak_ptr<AppState> state, std::weak_ptr<HttpClient> client,
                   std::string site_origin, MonitorTiming timing) {
  ipc::HostPort* host = dispatcher.host();
  dispatcher.post([state = std::move(state), client = std::move(client), host, origin = std::move(site_origin),
                   timing] { run_monitor(state, client, host, origin, timing); });
}

}  // namespace vantel::net
