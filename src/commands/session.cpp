/*
 * Decides from the claims and a given time whether the user is logged in, and records the result
 * in the session row. Saving reads the old row before overwriting it, because the old expiry is
 * what tells a new login from a continued one.
 */
#include "commands/session.h"

#include "db/database.h"

namespace vantel::commands {

SessionInfo session_info(const std::optional<IdentityClaims>& claims, std::int64_t now) {
  SessionInfo info;
  info.logged_in = claims.has_value() && now < claims->exp;
  if (info.logged_in) info.email = claims->email;
  return info;
}

Json to_json(const SessionInfo& info) {
  Json j = Json::object();
  j["logged_in"] = info.logged_in;
  j["email"] = info.email ? Json(*info.email) : Json(nullptr);
  return j;
}

Status<> save_session(sqlite3* db, const std::optional<std::string>& email, std::optional<std::int64_t> expires_at,
                      bool logged_in, std::int64_t now) {
  auto previous = db::read_previous_expiry(db);
  if (!previous) return fail(previous.error());
  bool was_logged_in = previous->has_value() && now < **previous;

  std::optional<std::int64_t> last_login = now;
  // With a stored expiry of 100, a logged-in save at 90 keeps the old last login, while one at 100
  // sets it to 100. A logged-out save keeps it as well.
  if (was_logged_in || !logged_in) {
    auto kept = db::read_last_login(db);
    if (!kept) return fail(kept.error());
    last_login = *kept;
  }
  return db::write_session_row(db, email, expires_at, last_login, now);
}

}  // namespace vantel::commands
