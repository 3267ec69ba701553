#include "files/open_root.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "files/folder_handles.h"
#include "files/io_failure.h"

namespace vantel::files {
namespace {

FolderError replaced_by_link() {
  return {ErrorKind::not_allowed, "wskazany folder prowadzi teraz przez dowiązanie, wskaż go ponownie"};
}

}  // namespace

FolderResult<UniqueFd> open_granted_root(std::string_view root) {
  if (root.empty()) return Err{io_failure(ENOENT, kRootSubject)};
  if (int fd = open_folder_no_links(std::string(root)); fd >= 0) return UniqueFd(fd);
  // The same walk one component at a time: where the one-call form is
  // missing, and to tell what went wrong (a link, a file, a missing folder)
  // when it failed.
  UniqueFd current(open_walk_start(root.front() == '/'));
  if (!current.valid()) return Err{io_failure(errno, kRootSubject)};
  std::size_t start = 0;
  while (start < root.size()) {
    std::size_t slash = root.find('/', start);
    std::size_t end = slash == std::string_view::npos ? root.size() : slash;
    std::string name(root.substr(start, end - start));
    start = end + 1;
    if (name.empty() || name == ".") continue;
    int fd = open_child_folder(current.get(), name);
    if (fd >= 0) {
      current = UniqueFd(fd);
      continue;
    }
    int err = errno;
    if (err == ENOTDIR || err == ELOOP) {
      struct stat st;
      if (::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Err{io_failure(errno, kRootSubject)};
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
