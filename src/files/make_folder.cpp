/*
 * Makes one folder and counts a folder already standing there as success, so repeating a call
 * succeeds too.
 */
#include <fcntl.h>

#include <cerrno>

#include "files/file_ops.h"
#include "files/folder_texts.h"
#include "files/io_failure.h"
#include "files/resolve_path.h"

namespace vantel::files {

FolderStatus make_folder(std::string_view root, std::string_view rel) {
  auto path = resolve_path(root, rel);
  if (!path) return Err{path.error()};
  struct stat st;
  int err = query_entry(*path, st);
  if (err == 0) {
    if (S_ISDIR(st.st_mode)) return folder_ok();
    return Err{is_file_not_folder(rel)};
  }
  if (err != ENOENT) return Err{io_failure(err, subject_of(rel))};
  // One level only: a missing parent is the path's own "not there".
  if (path->parent < 0) return Err{io_failure(ENOENT, rel)};
  if (::mkdirat(path->parent, path->leaf().c_str(), 0777) == 0) return folder_ok();
  err = errno;
  // Something took the name between the query and mkdirat. A folder counts as success; a file or
  // link keeps EEXIST, held in err because fstatat may change errno.
  if (err == EEXIST && ::fstatat(path->parent, path->leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode))
    return folder_ok();
  return Err{io_failure(err, subject_of(rel))};
}

}  // namespace vantel::files
