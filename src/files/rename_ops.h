// The renames a checked replacement is built from, each with its fallback
// for file systems (or kernels) that lack the atomic form. The swap and the
// no-replace move are what let a replacement never drop a file that
// appeared at the last moment.
#pragma once

namespace vantel::files {

// Exchanges two names atomically (both must exist). EINVAL where the file
// system cannot (exFAT, NFS, some FUSE file systems): the caller falls back.
int exchange_names(int dir_a, const char* a, int dir_b, const char* b);

// Moves `from` to `to` only if nothing is at `to`: EEXIST when something is.
// Without the system's no-replace rename, a hard link (which fails on an
// existing name just the same) and the removal of the old name; where
// neither exists, a plain rename after a last look (a window of a few
// instructions, the best such a file system allows).
int move_noreplace(int from_dir, const char* from, int to_dir, const char* to);

// Whether any other open file description refers to the file open at `fd`
// (another program holding it for reading or writing, or a shared memory
// map). Waits up to `wait_ms` for the others to let go. Nothing known
// (a file system without leases, a file owned by someone else) counts as
// held: the caller then never discards the file.
bool held_elsewhere(int fd, int wait_ms);

// Test seam: pretend the file system has no exchange and no no-replace
// rename, so that the fallbacks run on any test machine.
void force_rename_fallbacks_for_tests(bool on);

}  // namespace vantel::files
