#include "files/temp_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "files/durable_write.h"
#include "files/random_id.h"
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

}  // namespace

namespace {

// Fills the open file and flushes it; 0 or the errno of the failing step.
int fill(int fd, const struct stat* target, std::span<const std::uint8_t> content) {
  int err = target ? keep_owner_and_mode(fd, *target) : 0;
  if (err == 0) err = write_all(fd, content);
  if (err == 0) err = flush_to_device(fd);
  return err;
}

// The content in a file without a name (O_TMPFILE), named `tmp` only once
// it is complete: a process killed while it writes leaves nothing behind.
// Nothing (and no error) where the file system or /proc cannot do it.
std::optional<int> write_unnamed(int dir, const std::string& tmp, const struct stat* target,
                                 std::span<const std::uint8_t> content) {
  int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, target ? 0600 : 0666);
  if (fd < 0) return std::nullopt;
  int err = fill(fd, target, content);
  if (err == 0) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dir, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      int e = errno;
      ::close(fd);
      if (e == ENOENT || e == EPERM || e == EOPNOTSUPP || e == EXDEV) return std::nullopt;
      return e;
    }
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) ::unlinkat(dir, tmp.c_str(), 0);
  return err;
}

}  // namespace

Result<std::string, int> write_temp(int dir, const std::string& name, std::span<const std::uint8_t> content) {
  auto id = random_uuid_hex();
  if (!id) return Err{id.error()};
  std::string tmp = temp_name(name, *id);
  struct stat target;
  bool replacing = ::fstatat(dir, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode);
  if (auto unnamed = write_unnamed(dir, tmp, replacing ? &target : nullptr, content)) {
    if (*unnamed != 0) return Err{*unnamed};
    return tmp;
  }
  // A replacement starts private and gets the target's mode before any byte
  // is written; a new file gets the usual mode under the umask.
  int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replacing ? 0600 : 0666);
  if (fd < 0) return Err{errno};
  int err = fill(fd, replacing ? &target : nullptr, content);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlinkat(dir, tmp.c_str(), 0);
    return Err{err};
  }
  return tmp;
}

}  // namespace vantel::files
