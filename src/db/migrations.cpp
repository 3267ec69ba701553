#include <chrono>
#include <random>
#include <system_error>
#include <thread>

#include "db/database.h"
#include "db/statement.h"

namespace vantel::db {

// Each script is one transaction that sets the version just before COMMIT,
// so a file is either wholly at the old version or wholly at the new one.
const char* const kMigration1 =
    "BEGIN;"
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS session (id INTEGER PRIMARY KEY CHECK (id = 1), email TEXT, expires_at INTEGER, "
    "last_login INTEGER, updated_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS connection_log (id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL, "
    "state TEXT NOT NULL, detail TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS cache (url TEXT PRIMARY KEY, status INTEGER NOT NULL, content_type TEXT, "
    "body BLOB NOT NULL, fetched_at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS cache_fetched ON cache(fetched_at);"
    "PRAGMA user_version = 1;"
    "COMMIT;";

const char* const kMigration2 =
    "BEGIN;"
    "CREATE TABLE IF NOT EXISTS folder_roots (id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
    "added_at INTEGER NOT NULL);"
    "PRAGMA user_version = 2;"
    "COMMIT;";

namespace {

Status<> exec_batch(sqlite3* db, const char* script) {
  char* message = nullptr;
  if (sqlite3_exec(db, script, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : error_text(db);
    sqlite3_free(message);
    return fail(text);
  }
  return ok_status();
}

bool is_busy(sqlite3* db) { return (sqlite3_extended_errcode(db) & 0xff) == SQLITE_BUSY; }

// Runs `step` again while SQLite answers "busy" without having waited, up to
// the busy time-out counted from `start`. It does so where waiting could
// deadlock: switching a new file to the write-ahead log while another copy of
// the program opens it too, or a transaction that began reading before the
// other copy wrote. A short random pause lets the two copies fall out of step.
template <class Step>
Status<> retry_while_busy(sqlite3* db, std::chrono::steady_clock::time_point start, Step step) {
  thread_local std::minstd_rand jitter{std::random_device{}()};
  auto deadline = start + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto r = step();
    if (r || !is_busy(db) || std::chrono::steady_clock::now() >= deadline) return r;
    if (!sqlite3_get_autocommit(db)) (void)exec_batch(db, "ROLLBACK");
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + jitter() % 15));
  }
}

}  // namespace

Result<std::int64_t> user_version(sqlite3* db) {
  Statement s(db, "PRAGMA user_version");
  auto row = s.step();
  if (!row) return fail(row.error());
  if (!*row) return fail("user_version: no row");
  return s.column_int(0).value_or(0);
}

Status<> migrate(sqlite3* db) {
  auto version = user_version(db);
  if (!version) return fail(version.error());
  if (*version <= 0) {
    if (auto r = exec_batch(db, kMigration1); !r) return r;
  }
  if (*version <= 1) {
    if (auto r = exec_batch(db, kMigration2); !r) return r;
  }
  return ok_status();
}

Result<Connection> open(const std::filesystem::path& folder, std::string_view app_version, int* code) {
  auto failed = [&](sqlite3* db, std::string text) {
    if (code) *code = db ? sqlite3_extended_errcode(db) : SQLITE_CANTOPEN;
    return fail(std::move(text));
  };
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return failed(nullptr, "nie można utworzyć folderu danych " + folder.string() + ": " + ec.message());

  sqlite3* raw = nullptr;
  std::string file = (folder / kFileName).string();
  // The program's own lock serialises every use of the connection, so
  // SQLite's per-connection mutex is switched off.
  int rc = sqlite3_open_v2(file.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) return failed(raw, "nie można otworzyć bazy " + file + ": " + error_text(raw));
  sqlite3_extended_result_codes(raw, 1);
  if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) return failed(raw, error_text(raw));
  auto start = std::chrono::steady_clock::now();
  // The journal mode SQLite reports back is not checked: where WAL is
  // impossible the file keeps its old mode and still works.
  if (auto r = retry_while_busy(raw, start, [&] { return exec_batch(raw, "PRAGMA journal_mode=WAL"); }); !r)
    return failed(raw, "journal_mode: " + r.error());
  // A migration that fails for another reason leaves its transaction open;
  // closing the connection rolls it back.
  if (auto r = retry_while_busy(raw, start, [&] { return migrate(raw); }); !r)
    return failed(raw, "migracja bazy: " + r.error());
  if (auto r = retry_while_busy(raw, start, [&] { return write_app_version(raw, app_version); }); !r)
    return failed(raw, "app_version: " + r.error());
  return conn;
}

}  // namespace vantel::db
