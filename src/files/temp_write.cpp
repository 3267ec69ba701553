#include "files/temp_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

Result<std::string, int> write_temp(int dir, const std::string& name, std::span<const std::uint8_t> content) {
  auto id = random_uuid_hex();
  if (!id) return Err{id.error()};
  std::string tmp = temp_name(name, *id);
  struct stat target;
  bool replacing = ::fstatat(dir, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode);
  // A replacement starts private and gets the target's mode before any byte
  // is written; a new file gets the usual mode under the umask.
  int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replacing ? 0600 : 0666);
  if (fd < 0) return Err{errno};
  int err = replacing ? keep_owner_and_mode(fd, target) : 0;
  if (err == 0) err = write_all(fd, content);
  if (err == 0) err = flush_to_device(fd);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlinkat(dir, tmp.c_str(), 0);
    return Err{err};
  }
  return tmp;
}

}  // namespace vantel::files
