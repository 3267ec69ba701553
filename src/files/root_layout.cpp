#include "files/root_layout.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace vantel::files {

SystemLayout posix_layout(std::string_view user, unsigned long uid) {
  SystemLayout l;
  // The root "/" itself needs no entry: a folder without a parent is refused
  // before this list is consulted, and an entry "/" would contain every path.
  l.system_folders = {"/etc",  "/usr", "/bin",  "/sbin", "/lib", "/lib32", "/lib64", "/libx32",
                      "/boot", "/dev", "/proc", "/sys",  "/opt", "/root",  "/snap"};
  l.shared_folders = {"/var", "/run"};
  // Drives mounted by the desktop (udisks: /run/media/<user>/<label>, or
  // /media/<user>/<label> on Debian), GIO's network mounts, and the macOS
  // volumes folder.
  l.mount_folders = {"/Volumes", "/media", "/run/user/" + std::to_string(uid) + "/gvfs"};
  if (!user.empty()) {
    l.mount_folders.push_back("/run/media/" + std::string(user));
    l.mount_folders.push_back("/media/" + std::string(user));
  }
  return l;
}

SystemLayout current_user_layout() {
  uid_t uid = ::getuid();
  std::string user;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) user = found->pw_name;
  return posix_layout(user, uid);
}

}  // namespace vantel::files
