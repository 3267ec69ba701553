#include "net/connectivity.h"

#include "lib/clock.h"

namespace vantel::net {

Json net_status_payload(bool online, std::int64_t checked_at) {
  Json j = Json::object();
  j["online"] = online;
  j["checked_at"] = checked_at;
  return j;
}

void set_online(AppState& state, ipc::HostPort* host, bool online, std::string_view detail, bool force) {
  // One decision at a time: two opposite decisions that both flip the flag
  // otherwise write their rows and events in either order.
  std::lock_guard decision(state.online_decision);
  bool was = state.online.exchange(online);
  std::int64_t at = now_seconds();
  state.checked_at.store(at);
  if (!force && was == online) return;

  state.db.with([&](db::Connection& c) { (void)log_connection(c.get(), online ? "online" : "offline", detail); });
  // Emitted after the database lock is released; emitting only queues the
  // event for the pages, so the decision is never held up by a page.
  if (host) host->emit(kNetStatusEvent, net_status_payload(online, at).dump());
}

void request_recheck(AppState& state) { state.recheck.notify(); }

Status<> log_connection(sqlite3* db, std::string_view state, std::string_view detail) {
  auto r = db::append_connection_log(db, now_seconds(), state, detail);
  if (!r) return r;
  return db::trim_connection_log(db);
}

}  // namespace vantel::net
