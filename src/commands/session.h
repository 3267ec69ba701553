// The login state as the core follows it: the validity test every part of
// the program uses, and the session row that records when the last new
// login happened.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "lib/session_claims.h"
#include "util/json.h"
#include "util/result.h"

namespace vantel::commands {

struct SessionInfo {
  bool logged_in = false;
  std::optional<std::string> email;
};

// Logged in exactly when there are claims and `now` is strictly before
// their expiry.
SessionInfo session_info(const std::optional<IdentityClaims>& claims, std::int64_t now);
Json to_json(const SessionInfo& info);

// Writes the session row. The last login moves to `now` only on a new
// login: logged in now while the stored row's own expiry says the user was
// not.
Status<> save_session(sqlite3* db, const std::optional<std::string>& email, std::optional<std::int64_t> expires_at,
                      bool logged_in, std::int64_t now);

}  // namespace vantel::commands
