#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/durable_write.h"
#include "files/file_ops.h"
#include "files/folder_texts.h"
#include "files/io_failure.h"
#include "files/limits.h"
#include "files/random_id.h"
#include "files/resolve_path.h"
#include "files/temp_name.h"

namespace vantel::files {
namespace {

// The replacement of an existing file takes over its owner (where the
// process may give it away: a group it belongs to, anyone when privileged)
// and its permission bits, so a private file stays private and a script
// stays executable. Set-id bits are dropped, as the system drops them on any
// write by someone else. Returns 0 or the errno of a failed change of mode.
int keep_owner_and_mode(int fd, const struct stat& target) {
  struct stat now;
  if (::fstat(fd, &now) == 0 && (now.st_uid != target.st_uid || now.st_gid != target.st_gid)) {
    if (::fchown(fd, target.st_uid, target.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), target.st_gid);
  }
  return ::fchmod(fd, target.st_mode & 0777) == 0 ? 0 : errno;
}

// Temporary file in the target's folder, written, flushed to the device,
// closed, then renamed over the target. Returns 0 or the errno of the first
// failing step; on failure the temporary file is gone and the target is as
// it was.
int write_atomic(int dir, const std::string& name, std::span<const std::uint8_t> content) {
  auto id = random_uuid_hex();
  if (!id) return id.error();
  std::string tmp = temp_name(name, *id);
  struct stat target;
  bool replacing = ::fstatat(dir, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode);
  // A replacement starts private and gets the target's mode before any byte
  // is written; a new file gets the usual mode under the umask.
  int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replacing ? 0600 : 0666);
  if (fd < 0) return errno;
  int err = replacing ? keep_owner_and_mode(fd, target) : 0;
  if (err == 0) err = write_all(fd, content);
  if (err == 0) err = flush_to_device(fd);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) err = errno;
  if (err != 0) ::unlinkat(dir, tmp.c_str(), 0);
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
