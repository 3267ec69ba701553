/*
 * Wraps the system calls that write, flush and name a file, so that each answers 0 or an errno;
 * the caller puts them in order.
 */
#include "files/durable_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace vantel::files {

int write_all(int fd, std::span<const std::uint8_t> content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write moves the start: 4 of 10 bytes written leaves 6, sent from offset 4.
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int flush_to_device(int fd) {
  if (::fsync(fd) == 0) return 0;
  return errno == EINVAL || errno == EROFS ? 0 : errno;
}

int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // Other errnos, EEXIST among them, are final and never reach the link below.
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace vantel::files
