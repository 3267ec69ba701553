// Every statement the program runs, one function each.
#include "db/database.h"
#include "db/statement.h"

namespace vantel::db {
namespace {

// Keeps a failed step apart from an empty result: the first is an error, the second a successful
// empty optional. Callers therefore have to test the result and the optional separately.
Result<std::optional<std::int64_t>> single_int(sqlite3* db, const char* sql) {
  Statement s(db, sql);
  auto row = s.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  return s.column_int(0);
}

}  // namespace

// `key` is the primary key, so a plain insert would fail once the version has been written; the
// conflict clause replaces the value instead.
Status<> write_app_version(sqlite3* db, std::string_view version) {
  return Statement(db,
                   "INSERT INTO settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
                   "excluded.value")
      .bind(1, std::string_view("app_version"))
      .bind(2, version)
      .run();
}

Result<std::optional<std::int64_t>> read_previous_expiry(sqlite3* db) {
  return single_int(db, "SELECT expires_at FROM session WHERE id = 1");
}

Result<std::optional<std::int64_t>> read_last_login(sqlite3* db) {
  return single_int(db, "SELECT last_login FROM session WHERE id = 1");
}

// The table admits only id 1, so this either creates that row or replaces its other columns.
// Nothing of the old row survives: a caller that wants to keep last_login has to read it first and
// pass it back, as save_session does.
Status<> write_session_row(sqlite3* db, const std::optional<std::string>& email, std::optional<std::int64_t> expires_at,
                           std::optional<std::int64_t> last_login, std::int64_t updated_at) {
  return Statement(db,
                   "INSERT INTO session(id, email, expires_at, last_login, updated_at) VALUES(1, ?1, ?2, ?3, ?4) "
                   "ON CONFLICT(id) DO UPDATE SET email = excluded.email, expires_at = excluded.expires_at, "
                   "last_login = excluded.last_login, updated_at = excluded.updated_at")
      .bind(1, email)
      .bind(2, expires_at)
      .bind(3, last_login)
      .bind(4, updated_at)
      .run();
}

Result<std::int64_t> count_cache_entries(sqlite3* db) {
  auto r = single_int(db, "SELECT COUNT(*) FROM cache");
  if (!r) return fail(r.error());
  return r->value_or(0);
}

// MAX over an empty table still gives one row, holding NULL, so an empty cache does not take the
// no-row branch of single_int.
Result<std::optional<std::int64_t>> newest_cache_time(sqlite3* db) {
  return single_int(db, "SELECT MAX(fetched_at) FROM cache");
}

// A repeated address is updated in place and keeps its rowid, so it is the new fetched_at that
// moves it up in the order trim_cache goes by.
Status<> store_cached_answer(sqlite3* db, std::string_view url, std::int64_t status,
                             const std::optional<std::string>& content_type, const std::vector<std::uint8_t>& body,
                             std::int64_t fetched_at) {
  return Statement(db,
                   "INSERT INTO cache(url, status, content_type, body, fetched_at) VALUES(?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT(url) DO UPDATE SET status = excluded.status, content_type = excluded.content_type, "
                   "body = excluded.body, fetched_at = excluded.fetched_at")
      .bind(1, url)
      .bind(2, status)
      .bind(3, content_type)
      .bind_blob(4, body)
      .bind(5, fetched_at)
      .run();
}

// Equal times are settled by rowid, the higher one staying. With fetch times 10, 20 and 20, a
// `keep` of 2 deletes the row at 10, and a `keep` of 1 also deletes the lower rowid of the other
// two.
Status<> trim_cache(sqlite3* db, std::int64_t keep) {
  return Statement(db,
                   "DELETE FROM cache WHERE url NOT IN (SELECT url FROM cache ORDER BY fetched_at DESC, rowid DESC "
                   "LIMIT ?1)")
      .bind(1, keep)
      .run();
}

Status<> append_connection_log(sqlite3* db, std::int64_t at, std::string_view state, std::string_view detail) {
  return Statement(db, "INSERT INTO connection_log(at, state, detail) VALUES(?1, ?2, ?3)")
      .bind(1, at)
      .bind(2, state)
      .bind(3, detail)
      .run();
}

// Cuts by id instead of counting rows: with a highest id of 5003 and a `keep` of 5000, ids up to 3
// go. On an empty table MAX is NULL, the comparison is never true and nothing is deleted.
Status<> trim_connection_log(sqlite3* db, std::int64_t keep) {
  return Statement(db, "DELETE FROM connection_log WHERE id <= (SELECT MAX(id) FROM connection_log) - ?1")
      .bind(1, keep)
      .run();
}

// `path` is unique in the table, so at most one row matches. SQLite compares the text exactly by
// default, so the same folder spelled with a trailing slash is not found.
Result<std::optional<std::string>> find_folder_by_path(sqlite3* db, std::string_view path) {
  Statement s(db, "SELECT id FROM folder_roots WHERE path = ?1");
  s.bind(1, path);
  auto row = s.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>{};
  return s.column_text(0);
}

// An update that matches no row is no error in SQLite, so the statement does not report an unknown
// `id`.
Status<> rename_folder(sqlite3* db, std::string_view name, std::string_view id) {
  return Statement(db, "UPDATE folder_roots SET name = ?1 WHERE id = ?2").bind(1, name).bind(2, id).run();
}

// There is no conflict clause here: a repeated `id` or `path` breaks a uniqueness rule of the
// table and the insert fails. find_folder_by_path tells beforehand whether the path is taken.
Status<> add_folder(sqlite3* db, std::string_view id, std::string_view path, std::string_view name,
                    std::int64_t added_at) {
  return Statement(db, "INSERT INTO folder_roots(id, path, name, added_at) VALUES(?1, ?2, ?3, ?4)")
      .bind(1, id)
      .bind(2, path)
      .bind(3, name)
      .bind(4, added_at)
      .run();
}

Result<std::optional<FolderRow>> look_up_folder(sqlite3* db, std::string_view id) {
  Statement s(db, "SELECT path, name FROM folder_roots WHERE id = ?1");
  s.bind(1, id);
  auto row = s.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<FolderRow>{};
  return std::optional<FolderRow>{FolderRow{s.column_text(0).value_or(""), s.column_text(1).value_or("")}};
}

}  // namespace vantel::db
