#include "files/entry_stamp.h"

#include <time.h>

#include <atomic>
#include <charconv>
#include <limits>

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

// Saturates: a file can carry a time far outside the range of nanoseconds
// a 64-bit number holds (set by a tool, or from another system's archive).
long long ns_of(const struct timespec& ts) {
  long long ns = 0;
  if (__builtin_mul_overflow(static_cast<long long>(ts.tv_sec), 1'000'000'000LL, &ns) ||
      __builtin_add_overflow(ns, static_cast<long long>(ts.tv_nsec), &ns))
    return ts.tv_sec < 0 ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  return ns;
}

bool proves_nothing(const struct stat& st) {
  if (has_coarse_times(st.st_dev)) return true;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  long long settled_before = ns_of(now) - g_racy_window_ns.load();
  return ns_of(st.st_mtim) >= settled_before || ns_of(st.st_ctim) >= settled_before;
}

}  // namespace

void set_racy_window_for_tests(long long ns) { g_racy_window_ns = ns; }

void append_entry_stamp(std::string& out, const struct stat& st) {
  // Written field by field into the answer: a walk stamps every entry, and
  // a formatted print per entry was a tenth of a large walk's own time.
  char buf[kMaxEntryStampBytes];
  char* at = buf;
  char* const end = buf + sizeof buf;
  auto hex = [&](unsigned long long v) { at = std::to_chars(at, end, v, 16).ptr; };
  auto time = [&](const struct timespec& ts) {
    at = std::to_chars(at, end, static_cast<long long>(ts.tv_sec)).ptr;
    *at++ = '.';
    // Nine digits, zero-padded; a value outside 0..999999999 (which no file
    // system gives) is written as it is, as a printf("%09ld") would.
    long ns = static_cast<long>(ts.tv_nsec);
    if (ns >= 0 && ns < 1'000'000'000L) {
      for (int i = 8; i >= 0; --i, ns /= 10) at[i] = static_cast<char>('0' + ns % 10);
      at += 9;
    } else {
      char digits[24];
      char* d_end = std::to_chars(digits, digits + sizeof digits, ns).ptr;
      const bool neg = digits[0] == '-';
      const long width = d_end - digits;
      if (neg) *at++ = '-';
      for (long pad = 9 - width; pad > 0; --pad) *at++ = '0';
      for (const char* c = digits + (neg ? 1 : 0); c < d_end; ++c) *at++ = *c;
    }
  };
  hex(static_cast<unsigned long long>(st.st_dev));
  *at++ = '-';
  hex(static_cast<unsigned long long>(st.st_ino));
  *at++ = '-';
  hex(static_cast<unsigned long long>(st.st_size));
  *at++ = '-';
  time(st.st_mtim);
  *at++ = '-';
  time(st.st_ctim);
  out.append(buf, at);
  if (!proves_nothing(st)) return;
  static std::atomic<unsigned long long> unique{0};
  out += "-u";
  out += std::to_string(++unique);
}

std::string entry_stamp(const struct stat& st) {
  std::string out;
  append_entry_stamp(out, st);
  return out;
}

std::uint32_t mtime_sub_ms_ns(const struct stat& st) {
  return static_cast<std::uint32_t>(st.st_mtim.tv_nsec % 1'000'000);
}

}  // namespace vantel::files
