#include "files/io_failure.h"

#include <cerrno>
#include <cstring>

namespace vantel::files {

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r returns the message, which may or may not be `buf`.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

FolderError io_failure(int err, std::string_view subject) {
  std::string s(subject);
  switch (err) {
    // A folder on the way that is a file is, to the page, a missing entry:
    // nothing of that name can exist below it.
    case ENOENT:
    case ENOTDIR: return {ErrorKind::not_found, "nie ma: " + s};
    case EACCES:
    case EPERM: return {ErrorKind::not_allowed, "system nie pozwala na dostęp: " + s};
    default: return {ErrorKind::not_readable, s + ": " + os_error_text(err)};
  }
}

}  // namespace vantel::files
