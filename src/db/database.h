// The local database vantel.db: opening, the schema migrations, and the
// catalogue of every statement the program runs. All parameters are bound,
// never spliced into statement text.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vantel::db {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// One connection. The program keeps it open for the whole run.
using Connection = std::unique_ptr<sqlite3, Closer>;

inline constexpr const char* kFileName = "vantel.db";
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr int kCurrentVersion = 2;
inline constexpr std::int64_t kCacheKeep = 200;
inline constexpr std::int64_t kLogKeep = 5000;

extern const char* const kMigration1;
extern const char* const kMigration2;

// Creates `folder` (with parents), opens vantel.db in it, sets the busy
// time-out and the write-ahead journal, migrates, and writes the app version.
// On failure `code`, when given, receives SQLite's extended result code.
Result<Connection> open(const std::filesystem::path& folder, std::string_view app_version, int* code = nullptr);

// Runs the migrations that `user_version` calls for. On failure the caller
// must close the connection, which rolls the open transaction back.
Status<> migrate(sqlite3* db);
Result<std::int64_t> user_version(sqlite3* db);

// --- the statement catalogue ---
Status<> write_app_version(sqlite3* db, std::string_view version);

Result<std::optional<std::int64_t>> read_previous_expiry(sqlite3* db);
Result<std::optional<std::int64_t>> read_last_login(sqlite3* db);
Status<> write_session_row(sqlite3* db, const std::optional<std::string>& email, std::optional<std::int64_t> expires_at,
                           std::optional<std::int64_t> last_login, std::int64_t updated_at);

Result<std::int64_t> count_cache_entries(sqlite3* db);
Result<std::optional<std::int64_t>> newest_cache_time(sqlite3* db);
Status<> store_cached_answer(sqlite3* db, std::string_view url, std::int64_t status,
                             const std::optional<std::string>& content_type, const std::vector<std::uint8_t>& body,
                             std::int64_t fetched_at);
Status<> trim_cache(sqlite3* db, std::int64_t keep = kCacheKeep);

Status<> append_connection_log(sqlite3* db, std::int64_t at, std::string_view state, std::string_view detail);
Status<> trim_connection_log(sqlite3* db, std::int64_t keep = kLogKeep);

struct FolderRow {
  std::string path;
  std::string name;
};
Result<std::optional<std::string>> find_folder_by_path(sqlite3* db, std::string_view path);
Status<> rename_folder(sqlite3* db, std::string_view name, std::string_view id);
Status<> add_folder(sqlite3* db, std::string_view id, std::string_view path, std::string_view name,
                    std::int64_t added_at);
Result<std::optional<FolderRow>> look_up_folder(sqlite3* db, std::string_view id);

}  // namespace vantel::db
