/*
 * Takes a named lock without waiting. The granted folder is resolved first, then the two folders
 * below it are created or opened, each relative to the descriptor before it, and a file named
 * after the hashed lock name is locked there. The descriptor handed back is the lock itself, so
 * the caller must keep it open.
 */
#include "files/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "files/content_tag.h"
#include "files/io_failure.h"
#include "files/resolve_path.h"

namespace vantel::files {
namespace {

constexpr std::string_view kLockSubject = "blokada w .vantel";

// Opens (creating) the folder `name` under `dir`, never through a link.
UniqueFd sub_folder(int dir, const char* name) {
  // An existing folder is fine, also one another process has just made; a link or plain file of
  // that name fails in the open below.
  if (::mkdirat(dir, name, 0777) != 0 && errno != EEXIST) return UniqueFd();
  return UniqueFd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

FolderResult<std::optional<UniqueFd>> try_folder_lock(std::string_view root, std::string_view name) {
  auto path = resolve_path(root, "");
  if (!path) return Err{path.error()};
  UniqueFd hidden = sub_folder(path->root.get(), ".vantel");
  if (!hidden.valid()) return Err{io_failure(errno, kLockSubject)};
  UniqueFd locks = sub_folder(hidden.get(), "blokady");
  if (!locks.valid()) return Err{io_failure(errno, kLockSubject)};
  // The name hashed: any text becomes one short, safe file name.
  std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(name.data()), name.size()};
  std::string tag = content_tag(bytes);
  // Drops the tag's first and last characters: 10 characters leave the middle 8.
  std::string file = tag.substr(1, tag.size() - 2) + ".lock";
  UniqueFd fd(::openat(locks.get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return Err{io_failure(errno, kLockSubject)};
  // Each call opens the file anew, so a second attempt within this process is refused too.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    return Err{io_failure(errno, kLockSubject)};
  }
  return std::optional<UniqueFd>(std::move(fd));
}

}  // namespace vantel::files
