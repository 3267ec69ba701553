/*
 * Wraps SQLite prepared statements so that a chain of calls needs one error check at its end. The
 * constructor and the bind calls only record a failure; step() reports it instead of running the
 * statement, and run() passes it on. Bind before the first step, and read columns only while
 * step() has just returned true.
 */
#include "db/statement.h"

namespace vantel::db {

std::string error_text(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
}

// Finalizing null does nothing, so a statement that failed to prepare needs no special case.
Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int i, std::string_view text) {
  // The first bind error sticks and later binds are skipped, so step() reports the original cause.
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away.
  if (stmt_ && bind_error_ == SQLITE_OK)
    bind_error_ = sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int i, std::int64_t value) {
  if (stmt_ && bind_error_ == SQLITE_OK) bind_error_ = sqlite3_bind_int64(stmt_, i, value);
  return *this;
}

Statement& Statement::bind(int i, const std::optional<std::string>& text) {
  if (text) return bind(i, std::string_view(*text));
  if (stmt_ && bind_error_ == SQLITE_OK) bind_error_ = sqlite3_bind_null(stmt_, i);
  return *this;
}

Statement& Statement::bind(int i, std::optional<std::int64_t> value) {
  if (value) return bind(i, *value);
  if (stmt_ && bind_error_ == SQLITE_OK) bind_error_ = sqlite3_bind_null(stmt_, i);
  return *this;
}

Statement& Statement::bind_blob(int i, const std::vector<std::uint8_t>& bytes) {
  // An empty vector has no data pointer; SQLite needs a non-null one for a
  // zero-length blob rather than NULL.
  static const std::uint8_t empty = 0;
  const void* data = bytes.empty() ? &empty : bytes.data();
  if (stmt_ && bind_error_ == SQLITE_OK)
    bind_error_ = sqlite3_bind_blob64(stmt_, i, data, bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

Result<bool> Statement::step() {
  if (!stmt_) return fail(error_text(db_));
  if (bind_error_ != SQLITE_OK) return fail(sqlite3_errstr(bind_error_));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_text(db_));
}

Status<> Statement::run() {
  auto r = step();
  if (!r) return fail(r.error());
  return ok_status();
}

std::optional<std::int64_t> Statement::column_int(int i) const {
  // Columns count from 0, while bind parameters count from 1.
  if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_, i);
}

std::optional<std::string> Statement::column_text(int i) const {
  if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  // The byte count is asked for after the text, since fetching the text may convert the value;
  // using it keeps embedded zero bytes.
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

}  // namespace vantel::db
