#include "files/open_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/io_failure.h"

namespace vantel::files {
namespace {

FolderError replaced_by_link() {
  return {ErrorKind::not_allowed, "wskazany folder prowadzi teraz przez dowiązanie, wskaż go ponownie"};
}

// The whole path in one call, the kernel refusing any link on it; -1 when
// that fails for whatever reason, including a kernel without openat2.
int open_without_links(const std::string& root) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, root.c_str(), &how, sizeof how));
}

}  // namespace

FolderResult<UniqueFd> open_granted_root(std::string_view root) {
  if (root.empty()) return Err{io_failure(ENOENT, kRootSubject)};
  if (int fd = open_without_links(std::string(root)); fd >= 0) return UniqueFd(fd);
  // The same walk one component at a time: where openat2 is missing, and
  // to tell what went wrong (a link, a file, a missing folder) when it failed.
  UniqueFd current(::open(root.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return Err{io_failure(errno, kRootSubject)};
  std::size_t start = 0;
  while (start < root.size()) {
    std::size_t slash = root.find('/', start);
    std::size_t end = slash == std::string_view::npos ? root.size() : slash;
    std::string name(root.substr(start, end - start));
    start = end + 1;
    if (name.empty() || name == ".") continue;
    int fd = ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      current = UniqueFd(fd);
      continue;
    }
    int err = errno;
    if (err == ENOTDIR || err == ELOOP) {
      struct stat st;
      if (::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err{io_failure(errno, kRootSubject)};
      if (S_ISLNK(st.st_mode)) return Err{replaced_by_link()};
      // The folder itself is a file now; a file further up means there is
      // no such folder at all.
      if (end == root.size() || root.find_first_not_of('/', end) == std::string_view::npos)
        return folder_fail(ErrorKind::not_found, "wskazany folder nie jest folderem");
      err = ENOENT;
    }
    return Err{io_failure(err, kRootSubject)};
  }
  return current;
}

}  // namespace vantel::files
