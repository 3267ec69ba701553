#include "files/entry_stamp.h"

#include <time.h>

#include <atomic>
#include <cstdio>

#include "files/coarse_times.h"

namespace vantel::files {
namespace {

// A change that lands in the same clock tick as the one before it, with the
// size unchanged, leaves every field of the stamp as it was. A stamp taken
// that close to the file's last change therefore proves nothing (the
// "racily clean" entry of version-control indexes), and neither does one
// from a file system whose times are coarse or not its own. Such a stamp
// is made unique, so that no later stamp ever equals it and nothing is
// served on its word. The window is wider than any local file system's
// time step (1 second on ext4 with small inodes, a clock tick otherwise).
std::atomic<long long> g_racy_window_ns{3'000'000'000LL};

long long ns_of(const struct timespec& ts) { return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec; }

bool proves_nothing(const struct stat& st) {
  if (has_coarse_times(st.st_dev)) return true;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  long long settled_before = ns_of(now) - g_racy_window_ns.load();
  return ns_of(st.st_mtim) >= settled_before || ns_of(st.st_ctim) >= settled_before;
}

}  // namespace

void set_racy_window_for_tests(long long ns) { g_racy_window_ns = ns; }

std::string entry_stamp(const struct stat& st) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%llx-%llx-%llx-%lld.%09ld-%lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                static_cast<long long>(st.st_ctim.tv_sec), static_cast<long>(st.st_ctim.tv_nsec));
  if (!proves_nothing(st)) return buf;
  static std::atomic<unsigned long long> unique{0};
  return std::string(buf) + "-u" + std::to_string(++unique);
}

std::uint32_t mtime_sub_ms_ns(const struct stat& st) {
  return static_cast<std::uint32_t>(st.st_mtim.tv_nsec % 1'000'000);
}

}  // namespace vantel::files
