/*
 * Creates an empty file inside the root and returns its entry. A file that is already there is a
 * success and keeps its content, while a folder is refused. The entry comes from a fresh look at
 * the disk in both cases.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_ops.h"
#include "files/folder_texts.h"
#include "files/io_failure.h"
#include "files/resolve_path.h"

namespace vantel::files {

FolderResult<FolderEntry> create_file(std::string_view root, std::string_view rel) {
  if (rel.empty()) return Err{root_is_not_file()};
  auto path = resolve_path(root, rel);
  if (!path) return Err{path.error()};
  struct stat st;
  int err = query_entry(*path, st);
  if (err == 0 && S_ISDIR(st.st_mode)) return Err{is_folder_not_file(rel)};
  if (err != 0 && err != ENOENT) return Err{io_failure(err, rel)};
  if (err == ENOENT) {
    // A negative parent means there is no folder to create the file in; missing folders are not
    // made here.
    if (path->parent < 0) return Err{io_failure(ENOENT, rel)};
    // Never truncates: an entry created meanwhile is kept as it is.
    int fd = ::openat(path->parent, path->leaf().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
    } else if (errno != EEXIST) {
      return Err{io_failure(errno, rel)};
    }
  }
  if (::fstatat(path->parent, path->leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // The file can be removed between the steps above and this look.
    if (errno == ENOENT) return Err{nothing_there(rel)};
    return Err{io_failure(errno, rel)};
  }
  auto entry = entry_meta(path->leaf(), st);
  if (!entry) return Err{nothing_there(rel)};
  return std::move(*entry);
}

}  // namespace vantel::files
