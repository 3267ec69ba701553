/*
 * Opens folders as O_PATH descriptors, either a whole path in one call or one component at a time.
 */
#include "files/folder_handles.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantel::files {

int open_folder_no_links(const std::string& path) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

int open_walk_start(bool absolute) { return ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC); }

int open_child_folder(int dir, const std::string& name) {
  // O_NOFOLLOW guards only the last component, so `name` must be a single one, without slashes.
  return ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace vantel::files
