// A text that changes whenever a file's content may have changed: device,
// inode, size, and the modification and status-change times to the
// nanosecond. Page-side caches compare it instead of the whole-millisecond
// time of FolderEntry, which two writes within one millisecond share; the
// status-change time also moves when a tool sets the modification time back.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace vantel::files {

std::string entry_stamp(const struct stat& st);
// The nanoseconds of the modification time below its whole milliseconds.
std::uint32_t mtime_sub_ms_ns(const struct stat& st);

}  // namespace vantel::files
