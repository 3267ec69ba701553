// The profile database at start-up: a damaged file (in any of the ways a
// crash, a full disk or a copy gone wrong leaves one) is set aside whole and
// a new one made, with a line about it in the new connection log; a healthy
// file is kept; a folder that cannot be written and a database another copy
// holds locked are failures the window can explain.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "db/database.h"
#include "db/profile.h"
#include "db/statement.h"

namespace fs = std::filesystem;
using namespace vantel;

namespace {

// mkdtemp replaces the X characters in place and creates the folder, so the template must be a
// writable array, not a string literal.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/vantel-profile-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Reads in binary, byte for byte. A missing file gives an empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A healthy profile with a granted folder and enough log rows to span pages.
void make_healthy(const fs::path& dir) {
  auto conn = db::open(dir, "0.2.1");
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(db::add_folder(conn->get(), "id1", "/home/ala/AI", "AI", 1));
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(db::append_connection_log(conn->get(), i, "online", std::string(200, 'x')));
  // Moves everything from the write-ahead log into vantel.db and empties the log. Damage done to
  // the main file then hits the only copy of the data, which the log could otherwise restore.
  sqlite3_exec(conn->get(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
}

// Rows come back in the order they were written. A failed read ends the list just as the last row
// does, so callers compare the full list.
std::vector<std::string> log_states(sqlite3* db) {
  db::Statement s(db, "SELECT state || ':' || detail FROM connection_log ORDER BY id");
  std::vector<std::string> out;
  while (true) {
    auto row = s.step();
    if (!row || !*row) break;
    out.push_back(*s.column_text(0));
  }
  return out;
}

}  // namespace

TEST(Profile, DamagedDatabasesAreSetAsideAndMadeAnew) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each gets the folder
    // as its argument.
    void (*damage)(const fs::path& dir);
  } cases[] = {
      {"cut in half", [](const fs::path& d) { fs::resize_file(d / "vantel.db", fs::file_size(d / "vantel.db") / 2); }},
      {"garbage", [](const fs::path& d) { spit(d / "vantel.db", std::string(20000, '\x5a')); }},
      {"zeroed pages",
       [](const fs::path& d) {
         std::string b = slurp(d / "vantel.db");
         // The first 4096 bytes stay, and with them the file header, so the file still looks like
         // a database and the damage shows only further in.
         std::fill(b.begin() + 4096, b.end(), '\0');
         spit(d / "vantel.db", b);
       }},
      {"a folder for the log", [](const fs::path& d) { fs::create_directories(d / "vantel.db-wal" / "x"); }},
      {"a foreign log",
       [](const fs::path& d) {
         TempDir other;
         auto conn = db::open(other.path, "9.9.9");
         // Without automatic checkpoints the DROP stays in the log. The copy is made while this
         // connection is open, because closing the last one would normally fold the log into the
         // database and delete it.
         sqlite3_exec(conn->get(), "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
         sqlite3_exec(conn->get(), "DROP TABLE folder_roots", nullptr, nullptr, nullptr);
         fs::copy_file(other.path / "vantel.db-wal", d / "vantel.db-wal", fs::copy_options::overwrite_existing);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_healthy(dir.path);
    c.damage(dir.path);
    // Taken after the damage and before the open, so the later comparison shows whether setting
    // the file aside altered a byte.
    const std::string damaged = slurp(dir.path / "vantel.db");
    auto p = db::open_profile(dir.path, "0.2.1", 1'766'300'000);
    ASSERT_TRUE(p) << p.error().text;
    // The suffix is the time passed in, written as UTC: 1766300000 seconds is 21 December 2025,
    // 06:53:20.
    EXPECT_EQ(p->set_aside, "vantel.db.uszkodzona-20251221-065320");
    // Comparing inside EXPECT_TRUE keeps thousands of raw bytes out of the failure message.
    EXPECT_TRUE(slurp(dir.path / p->set_aside) == damaged) << "the damaged file is kept as it was";
    EXPECT_EQ(log_states(p->conn.get()),
              std::vector<std::string>{
                  "baza:uszkodzona baza odłożona jako vantel.db.uszkodzona-20251221-065320, utworzona nowa"});
    // Two layers: the outer result says the query worked, the inner one whether the folder exists.
    // Here the query must succeed and find nothing.
    auto folder = db::look_up_folder(p->conn.get(), "id1");
    ASSERT_TRUE(folder);
    EXPECT_FALSE(*folder) << "the new database starts empty";
  }
}

TEST(Profile, HealthyDatabaseIsKept) {
  TempDir dir;
  make_healthy(dir.path);
  auto p = db::open_profile(dir.path, "0.2.1", 1'766'300'000);
  ASSERT_TRUE(p) << p.error().text;
  // An empty name means that no file was set aside.
  EXPECT_EQ(p->set_aside, "");
  auto folder = db::look_up_folder(p->conn.get(), "id1");
  ASSERT_TRUE(folder && *folder);
  EXPECT_EQ((*folder)->name, "AI");
}

TEST(Profile, UnwritableFolderAndLockedDatabaseAreTheirOwnFailures) {
  TempDir dir;
  // A plain file takes the place of the parent folder, so the profile folder cannot be created
  // below it, whatever rights the user has.
  spit(dir.path / "plik", "x");
  auto p = db::open_profile(dir.path / "plik" / "profil", "0.2.1", 0);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, db::ProfileFailure::Kind::unwritable);
  EXPECT_NE(p.error().text.find("Nie można zapisywać w folderze danych aplikacji"), std::string::npos);

  make_healthy(dir.path);
  auto other = db::open(dir.path, "0.2.1");
  ASSERT_TRUE(other);
  // The transaction is never committed, so waiting does not help the next open: the write lock
  // stays taken until the test ends.
  ASSERT_EQ(
      sqlite3_exec(other->get(), "BEGIN EXCLUSIVE; INSERT INTO settings VALUES('x','y');", nullptr, nullptr, nullptr),
      SQLITE_OK);
  p = db::open_profile(dir.path, "0.2.1", 0);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, db::ProfileFailure::Kind::locked);
  EXPECT_NE(p.error().text.find("zablokowana przez inną działającą kopię"), std::string::npos);
  // With a clock of 0 a file set aside would carry exactly this name, so its absence shows that
  // the locked database was left in place.
  EXPECT_FALSE(fs::exists(dir.path / "vantel.db.uszkodzona-19700101-000000")) << "a locked database is never set aside";
}
