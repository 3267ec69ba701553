#include "files/rename_ops.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vantel::files {
namespace {

std::atomic<bool> g_fallbacks{false};

void pause_ms(int ms) {
  struct timespec ts {
    0, static_cast<long>(ms) * 1000000L
  };
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

}  // namespace

void force_rename_fallbacks_for_tests(bool on) { g_fallbacks = on; }

int exchange_names(int dir_a, const char* a, int dir_b, const char* b) {
  if (g_fallbacks) return EINVAL;
  if (::renameat2(dir_a, a, dir_b, b, RENAME_EXCHANGE) == 0) return 0;
  // ENOSYS (an old kernel) and EOPNOTSUPP mean the same as EINVAL here.
  if (errno == ENOSYS || errno == EOPNOTSUPP) return EINVAL;
  return errno;
}

int move_noreplace(int from_dir, const char* from, int to_dir, const char* to) {
  if (!g_fallbacks) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  }
  if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
    ::unlinkat(from_dir, from, 0);
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  struct stat st;
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

bool held_elsewhere(int fd, int wait_ms) {
  // A lease break would signal this process; the signal is one whose default
  // is to be ignored, so nobody's open waits for long and nothing ends here.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return true;
  for (int waited = 0;; waited += 5) {
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
      return false;
    }
    if (errno != EAGAIN && errno != EBUSY) return true;
    if (waited >= wait_ms) return true;
    pause_ms(5);
  }
}

}  // namespace vantel::files
