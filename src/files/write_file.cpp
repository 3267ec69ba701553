#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_ops.h"
#include "files/folder_texts.h"
#include "files/io_failure.h"
#include "files/limits.h"
#include "files/resolve_path.h"
#include "files/temp_write.h"

namespace vantel::files {
namespace {

// Temporary file in the target's folder, written, flushed to the device,
// closed, then renamed over the target. Returns 0 or the errno of the first
// failing step; on failure the temporary file is gone and the target is as
// it was.
int write_atomic(int dir, const std::string& name, std::span<const std::uint8_t> content) {
  auto tmp = write_temp(dir, name, content);
  if (!tmp) return tmp.error();
  if (::renameat(dir, tmp->c_str(), dir, name.c_str()) == 0) return 0;
  int err = errno;
  ::unlinkat(dir, tmp->c_str(), 0);
  return err;
}

}  // namespace

FolderResult<FolderEntry> write_file(std::string_view root, std::string_view rel,
                                     std::span<const std::uint8_t> content) {
  if (rel.empty()) return Err{root_is_not_file()};
  if (content.size() > kMaxFileBytes) return Err{content_over_limit()};
  auto path = resolve_path(root, rel);
  if (!path) return Err{path.error()};

  struct stat st;
  if (query_entry(*path, st) == 0 && S_ISDIR(st.st_mode)) return Err{is_folder_not_file(rel)};
  // Parents are never created. A folder on the way that is missing makes
  // the parent missing; the parent itself being a file is its own message.
  if (path->parent < 0) {
    if (path->parent_error == ENOTDIR) return folder_fail(ErrorKind::type_mismatch, "folder nadrzędny jest plikiem");
    return Err{io_failure(ENOENT, kParentSubject)};
  }

  if (int err = write_atomic(path->parent, path->leaf(), content)) return Err{io_failure(err, rel)};

  if (::fstatat(path->parent, path->leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Err{nothing_there(rel)};
    return Err{io_failure(errno, rel)};
  }
  auto entry = entry_meta(path->leaf(), st);
  if (!entry) return Err{nothing_there(rel)};
  return std::move(*entry);
}

}  // namespace vantel::files
