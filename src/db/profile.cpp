#include "db/profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "db/statement.h"

namespace vantel::db {
namespace {

using Kind = ProfileFailure::Kind;

Err<ProfileFailure> failure(Kind kind, std::string text) {
  return Err<ProfileFailure>{ProfileFailure{kind, std::move(text)}};
}

std::string unwritable_text(const std::filesystem::path& folder, std::string_view why) {
  return "Nie można zapisywać w folderze danych aplikacji „" + folder.string() + "” (" + std::string(why) +
         "). Sprawdź uprawnienia i wolne miejsce na dysku, potem uruchom aplikację ponownie.";
}

constexpr const char* kLockedText =
    "Baza danych aplikacji jest zablokowana przez inną działającą kopię aplikacji vantel. Zamknij ją i uruchom "
    "aplikację ponownie.";

// A file made and removed in the folder: the one sure test that the
// program may write there (permissions, a read-only mount, a full disk).
int probe_write(const std::filesystem::path& folder) {
  std::string probe = (folder / (".vantel-probe-" + std::to_string(::getpid()))).string();
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int err = ::write(fd, "x", 1) == 1 ? 0 : errno;
  if (::fsync(fd) != 0 && err == 0) err = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return err;
}

// Every page readable, and the program's tables all there (a foreign
// write-ahead log replayed into the file may leave a sound database of
// another shape).
bool passes_check(sqlite3* db) {
  {
    Statement s(db, "PRAGMA quick_check(1)");
    auto row = s.step();
    if (!row || !*row) return false;
    auto text = s.column_text(0);
    if (!text || *text != "ok") return false;
  }
  Statement t(db,
              "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
              "('settings', 'session', 'connection_log', 'cache', 'folder_roots')");
  auto row = t.step();
  return row && *row && t.column_int(0).value_or(0) == 5;
}

// The kinds of open failure the file itself is to blame for.
bool file_is_damaged(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_PERM:
    case SQLITE_NOMEM: return false;
    default: return true;
  }
}

Err<ProfileFailure> classify(const std::filesystem::path& folder, int code, const std::string& text) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return failure(Kind::locked, kLockedText);
    case SQLITE_READONLY:
    case SQLITE_PERM: return failure(Kind::unwritable, unwritable_text(folder, "tylko do odczytu"));
    case SQLITE_FULL: return failure(Kind::unwritable, unwritable_text(folder, "brak miejsca na dysku"));
    default: return failure(Kind::other, text);
  }
}

std::string time_suffix(std::int64_t now) {
  std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Moves the database and its companions aside; returns the new name of the
// database itself, or empty when it could not be moved.
std::string set_aside(const std::filesystem::path& folder, std::int64_t now) {
  const std::string suffix = ".uszkodzona-" + time_suffix(now);
  std::string moved;
  for (const char* tail : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path from = folder / (std::string(kFileName) + tail);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) continue;
    std::filesystem::path to = folder / (std::string(kFileName) + tail + suffix);
    std::filesystem::rename(from, to, ec);
    if (ec) return {};
    if (*tail == '\0') moved = to.filename().string();
  }
  return moved.empty() ? std::string(kFileName) + suffix : moved;
}

}  // namespace

Result<Profile, ProfileFailure> open_profile(const std::filesystem::path& folder, std::string_view app_version,
                                             std::int64_t now) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return failure(Kind::unwritable, unwritable_text(folder, ec.message()));
  if (int err = probe_write(folder)) return failure(Kind::unwritable, unwritable_text(folder, std::strerror(err)));

  int code = 0;
  auto conn = open(folder, app_version, &code);
  if (conn && passes_check(conn->get())) return Profile{std::move(*conn), {}};
  if (!conn && !file_is_damaged(code)) return classify(folder, code, conn.error());
  std::string first_error = conn ? std::string("quick_check") : conn.error();
  // Closed before it is moved, without the checkpoint a close makes: the
  // log is kept beside the file as it was, not merged into it.
  if (conn) {
    sqlite3_db_config(conn->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    conn->reset();
  }

  std::string aside = set_aside(folder, now);
  if (aside.empty()) return failure(Kind::other, "nie można odłożyć uszkodzonej bazy: " + first_error);
  auto fresh = open(folder, app_version, &code);
  if (!fresh) return classify(folder, code, fresh.error());
  (void)append_connection_log(fresh->get(), now, "baza", "uszkodzona baza odłożona jako " + aside + ", utworzona nowa");
  return Profile{std::move(*fresh), aside};
}

}  // namespace vantel::db
