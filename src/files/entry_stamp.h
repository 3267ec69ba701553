// A text that changes whenever a file's content may have changed: device,
// inode, size, and the modification and status-change times to the
// nanosecond. Page-side caches compare it instead of the whole-millisecond
// time of FolderEntry, which two writes within one millisecond share; the
// status-change time also moves when a tool sets the modification time back.
// A stamp taken within a few seconds of the file's last change, or on a file
// system whose times cannot be trusted (coarse_times.h), is unique: it
// never matches, so the file is always read again.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantel::files {

std::string entry_stamp(const struct stat& st);
// The same stamp put at the end of `out`, for answers that stamp many entries.
void append_entry_stamp(std::string& out, const struct stat& st);
// The longest stamp before its unique ending: three 64-bit numbers in hex,
// two times of a 64-bit second and nine digits of nanoseconds, four dashes.
inline constexpr std::size_t kMaxEntryStampBytes = 3 * 16 + 2 * (20 + 1 + 20) + 4;
// Test seam: how close to a file's last change a stamp proves nothing
// (3 seconds; 0 lets a test compare stamps of files it has just written).
void set_racy_window_for_tests(long long ns);
// The nanoseconds of the modification time below its whole milliseconds.
std::uint32_t mtime_sub_ms_ns(const struct stat& st);

}  // namespace vantel::files
