#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "files/file_ops.h"
#include "files/folder_texts.h"
#include "files/io_failure.h"
#include "files/name_rules.h"
#include "files/resolve_path.h"

namespace vantel::files {

FolderResult<std::vector<FolderEntry>> list_folder(std::string_view root, std::string_view rel) {
  auto path = resolve_path(root, rel);
  if (!path) return Err{path.error()};
  struct stat st;
  if (int err = query_entry(*path, st)) return Err{io_failure(err, subject_of(rel))};
  if (!S_ISDIR(st.st_mode)) return Err{is_file_not_folder(rel)};

  int fd = path->is_root() ? ::openat(path->root.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : ::openat(path->parent, path->leaf().c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err{errno == ELOOP ? link_refusal(rel) : io_failure(errno, subject_of(rel))};
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return Err{io_failure(err, subject_of(rel))};
  }

  std::vector<FolderEntry> entries;
  while (true) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return Err{io_failure(err, subject_of(rel))};
      break;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    // Names the pages could not pass back (not UTF-8, or refused by the
    // name rule) would only fail later, so they are left out here.
    if (!check_name(name)) continue;
    struct stat est;
    if (::fstatat(::dirfd(dir), d->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (auto e = entry_meta(std::string(name), est)) entries.push_back(std::move(*e));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace vantel::files
