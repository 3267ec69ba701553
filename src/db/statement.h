// A prepared statement with bound parameters, finalised on scope exit.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vantel::db {

std::string error_text(sqlite3* db);

class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return stmt_ != nullptr; }
  Statement& bind(int i, std::string_view text);
  Statement& bind(int i, std::int64_t value);
  Statement& bind(int i, const std::optional<std::string>& text);
  Statement& bind(int i, std::optional<std::int64_t> value);
  Statement& bind_blob(int i, const std::vector<std::uint8_t>& bytes);

  // Steps once: true for a row, false when done; an error as a value.
  Result<bool> step();
  // Runs a statement that returns no rows.
  Status<> run();

  std::optional<std::int64_t> column_int(int i) const;
  std::optional<std::string> column_text(int i) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int bind_error_ = SQLITE_OK;
};

}  // namespace vantel::db
