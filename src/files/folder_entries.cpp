#include "files/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

Result<std::vector<ListedEntry>, int> read_folder(int fd, std::vector<LeftOut>* left_out) {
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
    if (::fstatat(::dirfd(dir), d->d_name, &item.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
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
