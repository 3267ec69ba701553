/*
 * Runs the database layer against real files in temporary folders: opening and migrating, the
 * stored queries, and sharing one file between connections and processes. Tests of migration
 * prepare a file through a raw connection, hand the folder to db::open, then look at the result
 * with plain SQL. The remaining tests let db::open create the file and call the query functions on
 * the handle it returns. In every test the folder object is declared before the connections, so it
 * is destroyed after them and the files are removed last.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "db/database.h"
#include "db/statement.h"

namespace fs = std::filesystem;
using namespace vantel;

namespace {

// Two random numbers in the name keep test runs, including parallel ones, out of each other's
// folders. The destructor removes the whole tree, with whatever log files the database left beside
// its main file.
struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("vantel-db-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Opens the file without db::open, so no migration runs and no version row is written. Tests need
// this both to build an old file and to inspect one without changing it. A missing file is
// created.
db::Connection raw_open(const fs::path& file) {
  sqlite3* h = nullptr;
  sqlite3_open(file.string().c_str(), &h);
  return db::Connection(h);
}

// ASSERT_EQ returns from this helper only, so after a failed statement the calling test is marked
// failed but carries on.
void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
}

// The query must yield a row. A first column without a value comes back as -1, which no COUNT can
// produce, so it cannot pass for an empty table.
std::int64_t count(sqlite3* db, const char* sql) {
  db::Statement s(db, sql);
  auto r = s.step();
  EXPECT_TRUE(r.ok() && *r) << sql;
  return s.column_int(0).value_or(-1);
}

// The filter on type matters: an index may hold the same name, as in the failed migration test,
// and must not count as the table. A failed query also reads as false.
bool has_table(sqlite3* db, const char* name) {
  db::Statement s(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  s.bind(1, std::string_view(name));
  auto r = s.step();
  return r.ok() && *r;
}

}  // namespace

// Each starting version is prepared by hand, then opened the program's way.
TEST(DatabaseOpen, MigratesFromEachStartingVersion) {
  struct Case {
    int start;
    bool with_tables;  // tables exist before open (v1 file, or made by hand at v0)
    std::int64_t expect_version;
  };
  // Version 0 with tables checks that migrating from the start copes with tables already there.
  // Version 7 is newer than the program knows and must stay 7, not be lowered to 2.
  for (Case c : {Case{0, false, 2}, Case{0, true, 2}, Case{1, true, 2}, Case{2, true, 2}, Case{7, true, 7}}) {
    SCOPED_TRACE("start version " + std::to_string(c.start) + (c.with_tables ? " with tables" : ""));
    TempDir dir;
    if (c.with_tables) {
      auto pre = raw_open(dir.path / db::kFileName);
      exec(pre.get(), db::kMigration1);  // the v1 tables...
      if (c.start >= 2) exec(pre.get(), db::kMigration2);
      exec(pre.get(), ("PRAGMA user_version = " + std::to_string(c.start)).c_str());
      exec(pre.get(), "INSERT INTO connection_log(at, state) VALUES(5, 'online')");
    }
    // The raw connection has gone out of scope by now, so db::open meets the file as a fresh start
    // would.
    auto conn = db::open(dir.path, "0.2.1");
    ASSERT_TRUE(conn.ok()) << conn.error();
    sqlite3* h = conn->get();
    EXPECT_EQ(*db::user_version(h), c.expect_version);
    EXPECT_TRUE(has_table(h, "folder_roots") || c.start >= 7);
    for (const char* t : {"settings", "session", "connection_log", "cache"}) EXPECT_TRUE(has_table(h, t)) << t;
    // Existing rows survive; the version row is written at every open.
    EXPECT_EQ(count(h, "SELECT COUNT(*) FROM connection_log"), c.with_tables ? 1 : 0);
    db::Statement v(h, "SELECT value FROM settings WHERE key = 'app_version'");
    ASSERT_TRUE(*v.step());
    EXPECT_EQ(v.column_text(0).value(), "0.2.1");
  }
}

TEST(DatabaseOpen, SecondOpenRunsNoMigrationAndRewritesVersion) {
  TempDir dir;
  ASSERT_TRUE(db::open(dir.path, "0.2.0").ok());
  auto conn = db::open(dir.path, "0.2.1");
  ASSERT_TRUE(conn.ok());
  // One row after two opens shows that the version was replaced, not added a second time.
  EXPECT_EQ(count(conn->get(), "SELECT COUNT(*) FROM settings"), 1);
  db::Statement v(conn->get(), "SELECT value FROM settings WHERE key = 'app_version'");
  ASSERT_TRUE(*v.step());
  EXPECT_EQ(v.column_text(0).value(), "0.2.1");
}

// A file at version 1 whose folder_roots name is taken by an index makes
// migration 2 fail; the open must fail and leave the file exactly as it was.
TEST(DatabaseOpen, FailedMigrationLeavesFileUnchanged) {
  TempDir dir;
  fs::path file = dir.path / db::kFileName;
  {
    // The inner block ends this connection before db::open runs, so it can hold no lock that would
    // cause a different failure from the one wanted.
    auto pre = raw_open(file);
    exec(pre.get(), db::kMigration1);
    exec(pre.get(), "CREATE INDEX folder_roots ON settings(value)");
    exec(pre.get(), "INSERT INTO settings VALUES('marker', 'kept')");
  }
  auto conn = db::open(dir.path, "0.2.1");
  ASSERT_FALSE(conn.ok());
  EXPECT_NE(conn.error().find("folder_roots"), std::string::npos) << conn.error();

  auto after = raw_open(file);
  EXPECT_EQ(*db::user_version(after.get()), 1);
  // The single row is the marker, so the data written before the failed open is still there.
  EXPECT_EQ(count(after.get(), "SELECT COUNT(*) FROM settings"), 1);  // no app_version row
  EXPECT_FALSE(has_table(after.get(), "folder_roots"));
}

TEST(DatabaseOpen, FolderThatCannotBeCreatedIsAnError) {
  TempDir dir;
  // A regular file stands where a parent folder would be needed. This fails for every user,
  // whereas a permission bit would not stop root.
  std::ofstream(dir.path / "file") << "x";
  auto conn = db::open(dir.path / "file" / "sub", "0.2.1");
  ASSERT_FALSE(conn.ok());
}

TEST(DatabaseCatalogue, ConnectionLogTrimKeepsNewest5000) {
  TempDir dir;
  auto conn = db::open(dir.path, "0.2.1");
  sqlite3* h = conn->get();
  // One transaction around the inserts avoids 5001 separate commits.
  exec(h, "BEGIN");
  for (int i = 1; i <= 5001; ++i) ASSERT_TRUE(db::append_connection_log(h, i, "online", "").ok());
  exec(h, "COMMIT");
  ASSERT_TRUE(db::trim_connection_log(h).ok());
  EXPECT_EQ(count(h, "SELECT COUNT(*) FROM connection_log"), 5000);
  // Ids run from 1 to 5001, so trimming to 5000 removes id 1 alone and the smallest left is 2.
  EXPECT_EQ(count(h, "SELECT MIN(id) FROM connection_log"), 2);
  EXPECT_EQ(count(h, "SELECT MAX(id) FROM connection_log"), 5001);
  // Below the bound nothing goes.
  ASSERT_TRUE(db::trim_connection_log(h).ok());
  EXPECT_EQ(count(h, "SELECT COUNT(*) FROM connection_log"), 5000);
}

TEST(DatabaseCatalogue, CacheTrimDropsOldestAndBreaksTiesByInsertion) {
  TempDir dir;
  auto conn = db::open(dir.path, "0.2.1");
  sqlite3* h = conn->get();
  std::vector<std::uint8_t> body{'x'};
  // 200 rows all with the same time: insertion order decides.
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(db::store_cached_answer(h, "k" + std::to_string(i), 200, std::nullopt, body, 100).ok());
  ASSERT_TRUE(db::store_cached_answer(h, "new", 200, std::string("text/plain"), body, 100).ok());
  // There are 201 rows at time 100, one over the bound of 200, so only k0, the first inserted,
  // goes.
  ASSERT_TRUE(db::trim_cache(h).ok());
  EXPECT_EQ(count(h, "SELECT COUNT(*) FROM cache"), 200);
  EXPECT_EQ(count(h, "SELECT COUNT(*) FROM cache WHERE url = 'k0'"), 0);
  EXPECT_EQ(count(h, "SELECT COUNT(*) FROM cache WHERE url = 'k1'"), 1);
  EXPECT_EQ(count(h, "SELECT COUNT(*) FROM cache WHERE url = 'new'"), 1);

  // A newer time outranks insertion order.
  ASSERT_TRUE(db::store_cached_answer(h, "k1", 200, std::nullopt, body, 50).ok());  // upsert: older now
  // After the first trim 200 rows remain, k1 to k199 and new. This one makes 201, and k1, now at
  // time 50, is the oldest.
  ASSERT_TRUE(db::store_cached_answer(h, "newer", 200, std::nullopt, body, 101).ok());
  ASSERT_TRUE(db::trim_cache(h).ok());
  EXPECT_EQ(count(h, "SELECT COUNT(*) FROM cache WHERE url = 'k1'"), 0);
  EXPECT_EQ(count(h, "SELECT COUNT(*) FROM cache WHERE url = 'k2'"), 1);
}

TEST(DatabaseCatalogue, UpsertsReplaceRowsInPlace) {
  TempDir dir;
  auto conn = db::open(dir.path, "0.2.1");
  sqlite3* h = conn->get();
  EXPECT_EQ(db::newest_cache_time(h)->has_value(), false);  // empty cache: no last fetch
  ASSERT_TRUE(db::store_cached_answer(h, "u", 200, std::string("a/b"), {1, 2}, 10).ok());
  // The second store for the same key must overwrite each column, including clearing the content
  // type, and leave no trace of the first answer.
  ASSERT_TRUE(db::store_cached_answer(h, "u", 203, std::nullopt, {}, 20).ok());
  EXPECT_EQ(*db::count_cache_entries(h), 1);
  EXPECT_EQ(db::newest_cache_time(h)->value(), 20);
  EXPECT_EQ(count(h, "SELECT status FROM cache"), 203);
  EXPECT_EQ(count(h, "SELECT content_type IS NULL FROM cache"), 1);
  // An empty body has to be stored as a zero-length value. A NULL would have no length, and count
  // would give -1.
  EXPECT_EQ(count(h, "SELECT length(body) FROM cache"), 0);

  EXPECT_FALSE(db::read_last_login(h)->has_value());  // no row yet
  ASSERT_TRUE(db::write_session_row(h, std::string("a@b.pl"), 99, 50, 60).ok());
  // Logging out clears e-mail and expiry, while the last login survives because the caller passes
  // 50 again.
  ASSERT_TRUE(db::write_session_row(h, std::nullopt, std::nullopt, 50, 70).ok());
  EXPECT_EQ(count(h, "SELECT COUNT(*) FROM session"), 1);
  EXPECT_FALSE(db::read_previous_expiry(h)->has_value());
  EXPECT_EQ(db::read_last_login(h)->value(), 50);

  // The quote and the SQL inside the path must be kept as plain data. Finding id1 by the same text
  // shows it was stored unchanged.
  ASSERT_TRUE(db::add_folder(h, "id1", "/x'; DROP TABLE cache; --", "x", 1).ok());
  EXPECT_EQ(db::find_folder_by_path(h, "/x'; DROP TABLE cache; --")->value(), "id1");
  // The new name comes before the id in this call. Both are text, so swapping them would still
  // compile.
  ASSERT_TRUE(db::rename_folder(h, "y", "id1").ok());
  EXPECT_EQ(db::look_up_folder(h, "id1")->value().name, "y");
  EXPECT_FALSE(db::look_up_folder(h, "nope")->has_value());
  EXPECT_FALSE(db::add_folder(h, "id2", "/x'; DROP TABLE cache; --", "z", 2).ok());  // path is unique
}

// Two processes share the file: a writer blocked by another connection's
// transaction waits (busy time-out) instead of failing at once.
TEST(DatabaseConcurrency, SecondConnectionWaitsForTheLock) {
  TempDir dir;
  auto a = db::open(dir.path, "0.2.1");
  auto b = db::open(dir.path, "0.2.1");
  ASSERT_TRUE(a.ok() && b.ok());
  // IMMEDIATE takes the write lock at once, so the second connection is certain to find it held.
  exec(a->get(), "BEGIN IMMEDIATE");
  ASSERT_TRUE(db::append_connection_log(a->get(), 1, "online", "").ok());
  // The lock is held for about 300 ms, during which the append through b has to wait. The join
  // comes before the checks, since a thread still joinable at destruction ends the program.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    exec(a->get(), "COMMIT");
  });
  auto r = db::append_connection_log(b->get(), 2, "offline", "x");
  release.join();
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(count(b->get(), "SELECT COUNT(*) FROM connection_log"), 2);
}

// Two copies of the program started at the same moment on a brand-new
// folder: both must come up. Switching a new file to the write-ahead log
// answers "busy" at once, without the busy time-out, to one of them.
TEST(DatabaseConcurrency, TwoProcessesOpeningOneNewFolderBothSucceed) {
  int failures = 0;
  // The race depends on timing, so one round proves little. Each round gets a new folder because
  // only a new file goes through the switch.
  for (int round = 0; round < 100; ++round) {
    TempDir dir;
    // The pipe is a starting gate: nothing is written to it, and a blocked read returns once the
    // last write end is closed.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Each child must drop its own copy of the write end, or its read would wait for itself
        // forever.
        close(gate[1]);
        char c;
        (void)read(gate[0], &c, 1);  // both start together once the gate closes
        // _exit runs no destructors, so a child cannot delete the folder that its sibling and the
        // parent still use.
        _exit(db::open(dir.path, "0.2.1").ok() ? 0 : 101);
      }
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      // A child killed by a signal counts as a failure too, not just one that exits with 101.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    auto conn = db::open(dir.path, "0.2.1");
    ASSERT_TRUE(conn.ok()) << conn.error();
    auto version = db::user_version(conn->get());
    ASSERT_TRUE(version.ok());
    EXPECT_EQ(*version, db::kCurrentVersion);
  }
  EXPECT_EQ(failures, 0);
}
