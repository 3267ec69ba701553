// Folder handles that follow no link: the one place the folder code asks the
// system for a descriptor that names a folder without opening it for reading
// (Linux: O_PATH, and openat2 with RESOLVE_NO_SYMLINKS for a whole path).
// Another system provides these three calls and the folder rules above them
// stay as they are.
#pragma once
#include <string>

namespace vantel::files {

// The folder at absolute or relative `path`, every component of it refused
// when it is a link; -1 (errno set) when that fails for any reason,
// including a system that cannot check the whole path in one call. The
// caller then walks the path one component at a time to tell why.
int open_folder_no_links(const std::string& path);

// The file-system root ("/") or the current folder ("."), as the start of
// such a walk; -1 (errno set) on failure.
int open_walk_start(bool absolute);

// The folder `name` directly inside `dir`, refused (ELOOP or ENOTDIR) when
// `name` is a link; -1 (errno set) on failure.
int open_child_folder(int dir, const std::string& name);

}  // namespace vantel::files
