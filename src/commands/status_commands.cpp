/*
 * Answers the page's two session and status commands. An update decodes the token, writes the
 * session row and then replaces the claims in the shared state. A status request tests those
 * claims against the clock anew, so a login lapses there without a further update.
 */
#include "commands/status_commands.h"

#include "commands/identity_token.h"
#include "commands/session.h"
#include "lib/clock.h"

namespace vantel::commands {
namespace {

ipc::Outcome session_update(AppState& state, ipc::Invocation& inv) {
  auto token = ipc::arg_optional_string(inv, "token");
  if (!token) return fail(token.error());
  std::int64_t now = now_seconds();
  std::optional<IdentityClaims> claims = decode_identity_token(*token);
  SessionInfo info = session_info(claims, now);

  // The row first, then the claims, never both locks at once.
  state.db.with([&](db::Connection& c) {
    // Stays empty unless the login is valid. The row then holds no expiry, so save_session takes
    // the next valid token for a new login.
    std::optional<std::int64_t> expiry;
    if (info.logged_in) expiry = claims->exp;
    (void)save_session(c.get(), info.email, expiry, info.logged_in, now);
  });
  // Stored even when expired, since session_info judges the claims again at each read. A missing
  // or unreadable token stores none, which ends the login.
  state.session.with([&](std::optional<IdentityClaims>& stored) { stored = claims; });
  return ipc::Value{to_json(info)};
}

ipc::Outcome app_status(AppState& state) {
  std::int64_t now = now_seconds();
  SessionInfo info =
      state.session.with([&](std::optional<IdentityClaims>& stored) { return session_info(stored, now); })
          .value_or(SessionInfo{});

  std::int64_t cache_entries = 0;
  std::optional<std::int64_t> last_fetch;
  state.db.with([&](db::Connection& c) {
    // Each query counts by itself: if one fails, its value stays at 0 or null and the other is
    // still reported.
    if (auto n = db::count_cache_entries(c.get())) cache_entries = *n;
    if (auto t = db::newest_cache_time(c.get())) last_fetch = *t;
  });

  Json j = Json::object();
  j["online"] = state.online.load();
  j["checked_at"] = state.checked_at.load();
  j["logged_in"] = info.logged_in;
  j["email"] = info.email ? Json(*info.email) : Json(nullptr);
  j["cache_entries"] = cache_entries;
  j["last_fetch"] = last_fetch ? Json(*last_fetch) : Json(nullptr);
  return ipc::Value{j};
}

}  // namespace

void register_status_commands(ipc::Dispatcher& dispatcher, Slot<AppState> state) {
  dispatcher.add(
      ipc::sync_command("session_update", [state](ipc::Invocation& inv) { return session_update(*state, inv); }));
  dispatcher.add(ipc::sync_command("app_status", [state](ipc::Invocation&) { return app_status(*state); }));
}

}  // namespace vantel::commands
