#include "files/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/coarse_times.h"
#include "files/name_rules.h"
#include "files/utf8.h"

namespace vantel::files {

DIR* stream_of(int fd) {
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    int err = errno;
    ::close(own);
    errno = err;
  }
  return dir;
}

namespace {

void to_stat(const struct statx& x, struct stat& st) {
  st = {};
  st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  st.st_ino = x.stx_ino;
  st.st_mode = x.stx_mode;
  st.st_nlink = x.stx_nlink;
  st.st_uid = x.stx_uid;
  st.st_gid = x.stx_gid;
  st.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
  st.st_size = static_cast<off_t>(x.stx_size);
  st.st_blksize = static_cast<blksize_t>(x.stx_blksize);
  st.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
  st.st_atim = {x.stx_atime.tv_sec, x.stx_atime.tv_nsec};
  st.st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
  st.st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
}

}  // namespace

bool stat_entry(int dir_fd, const char* name, dev_t folder_device, bool ask_again, struct stat& st) {
  // The first look never asks the file system behind the entry: the
  // attributes it already holds, no automount triggered. A mount point's
  // attributes come from the mounted file system, and one that stopped
  // answering (a stalled network or user-space mount) would hold an
  // ordinary stat, and the thread making it, for as long as it is stuck.
  struct statx x {};
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_BASIC_STATS, &x) != 0)
    return false;
  to_stat(x, st);
  const bool mount_root = (x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (x.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  if (mount_root || st.st_dev != folder_device) return true;
  if (!ask_again) return true;
  return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<std::vector<ListedEntry>, int> read_folder(int fd, std::vector<LeftOut>* left_out) {
  struct stat own {};
  if (::fstat(fd, &own) != 0) return Err<int>{errno};
  // On a local file system the attributes the system holds are the real
  // ones; a network or user-space file system may hold older ones, so there
  // each entry is asked again (the folder itself is answering).
  const bool ask_again = has_coarse_times(own.st_dev);
  DIR* dir = stream_of(fd);
  if (!dir) return Err<int>{errno};
  std::vector<ListedEntry> entries;
  while (true) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return Err<int>{err};
      break;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    // Names the pages could not pass back (not UTF-8, or refused by the
    // name rule) would only fail later, so they are left out here, and
    // said: one that is not UTF-8 (a name from a Windows archive) is shown
    // with its odd bytes replaced.
    if (auto ok = check_name(name); !ok) {
      if (left_out && decode_utf8(name))
        left_out->push_back({std::string(name), ok.error().message});
      else if (left_out)
        left_out->push_back({utf8_lossy(name), std::string(kNotUtf8)});
      continue;
    }
    ListedEntry item;
    if (!stat_entry(::dirfd(dir), d->d_name, own.st_dev, ask_again, item.st)) continue;
    auto e = entry_meta(std::string(name), item.st);
    if (!e) {
      if (left_out) left_out->push_back({std::string(name), "dowiązanie"});
      continue;
    }
    item.entry = std::move(*e);
    entries.push_back(std::move(item));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ListedEntry& a, const ListedEntry& b) { return a.entry.name < b.entry.name; });
  return entries;
}

}  // namespace vantel::files
