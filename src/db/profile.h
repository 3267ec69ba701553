// The profile database as the program starts it: opened and migrated, and
// when the file turns out to be damaged (cut short, garbage, zeroed pages,
// a folder or a foreign file where its write-ahead log should be) set aside
// under "vantel.db.uszkodzona-{time}" and made anew: it holds nothing that
// cannot be rebuilt. A profile folder that cannot be written and a database
// another copy of the program holds locked are failures of their own, with
// a Polish text for the window to show.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/database.h"

namespace vantel::db {

struct ProfileFailure {
  enum class Kind { unwritable, locked, other } kind = Kind::other;
  std::string text;  // Polish, for the user
};

struct Profile {
  Connection conn;
  std::string set_aside;  // the damaged file's new name, or empty
};

// `now` (seconds since 1970) names the set-aside copy and dates the log
// line about it in the new database.
Result<Profile, ProfileFailure> open_profile(const std::filesystem::path& folder, std::string_view app_version,
                                             std::int64_t now);

}  // namespace vantel::db
