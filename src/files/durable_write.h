// Writing a new file's bytes so that they are on the device before the file
// takes its name: the one policy for the folder writes and the downloads,
// and the one place that asks the system for it (Linux: renameat2 with
// RENAME_NOREPLACE, fsync).
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace vantel::files {

// Writes all of `content` to `fd`, retrying interrupted and partial writes.
// Returns 0 or the errno of the failed write.
int write_all(int fd, std::span<const std::uint8_t> content);

// Flushes `fd` to the device. A file system that cannot flush this kind of
// file (EINVAL, EROFS) has nothing to wait for, which is not a failure.
// Returns 0 or the errno.
int flush_to_device(int fd);

// Gives `from` the name `to` unless something is there (EEXIST then).
// Where the file system has no such rename, a hard link refuses an existing
// name just the same and `from` is removed after. Returns 0 or the errno.
int rename_no_replace(const std::string& from, const std::string& to);

}  // namespace vantel::files
