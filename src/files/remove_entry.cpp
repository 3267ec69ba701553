#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/file_ops.h"
#include "files/folder_texts.h"
#include "files/io_failure.h"
#include "files/resolve_path.h"

namespace vantel::files {
namespace {

// Opens folder `name` of `dir` for enumeration, never through a link.
DIR* open_folder(int dir, const char* name) {
  int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int err = errno;
    ::close(fd);
    errno = err;
  }
  return d;
}

// Deletes folder `name` of `dir` with everything in it. Every level is
// opened relative to the one above without following links, so a link met
// anywhere (or swapped in while this runs) is deleted as an entry and never
// entered. Returns 0 or the errno of the first failure.
int remove_tree(int dir, const char* name) {
  DIR* d = open_folder(dir, name);
  if (!d) {
    if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(dir, name, 0) == 0 ? 0 : errno;
    return errno;
  }
  // Names first, then deletion, so the enumeration is not disturbed by it.
  std::vector<std::pair<std::string, bool>> children;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        int err = errno;
        ::closedir(d);
        return err;
      }
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    children.emplace_back(std::string(n), is_dir);
  }
  int fd = ::dirfd(d);
  int err = 0;
  for (const auto& [child, is_dir] : children) {
    if (is_dir) {
      err = remove_tree(fd, child.c_str());
    } else if (::unlinkat(fd, child.c_str(), 0) != 0) {
      err = errno;
      // A folder put in its place after the enumeration.
      if (err == EISDIR) err = remove_tree(fd, child.c_str());
      if (err == ENOENT) err = 0;
    }
    if (err != 0) break;
  }
  ::closedir(d);
  if (err != 0) return err;
  return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// True when the folder yields an entry, or an error, when enumerated.
bool has_first_entry(DIR* d) {
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) return errno != 0;
    std::string_view n = e->d_name;
    if (n != "." && n != "..") return true;
  }
}

}  // namespace

FolderStatus remove_entry(std::string_view root, std::string_view rel, bool recursive) {
  if (rel.empty()) return folder_fail(ErrorKind::not_allowed, "nie usuwam całego wskazanego folderu");
  auto path = resolve_path(root, rel);
  if (!path) return Err{path.error()};
  struct stat st;
  if (int err = query_entry(*path, st)) return Err{io_failure(err, rel)};
  const char* leaf = path->leaf().c_str();

  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(path->parent, leaf, 0) != 0) return Err{io_failure(errno, rel)};
    return folder_ok();
  }
  if (recursive) {
    if (int err = remove_tree(path->parent, leaf)) return Err{io_failure(err, rel)};
    return folder_ok();
  }
  DIR* d = open_folder(path->parent, leaf);
  if (!d) return Err{errno == ELOOP ? link_refusal(rel) : io_failure(errno, rel)};
  bool not_empty = has_first_entry(d);
  ::closedir(d);
  if (not_empty)
    return folder_fail(ErrorKind::invalid_modification, "folder " + quoted(rel) + " nie jest pusty");
  if (::unlinkat(path->parent, leaf, AT_REMOVEDIR) != 0) return Err{io_failure(errno, rel)};
  return folder_ok();
}

}  // namespace vantel::files
