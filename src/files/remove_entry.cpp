#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/fd.h"
#include "files/file_ops.h"
#include "files/folder_entries.h"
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

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

// One folder on the way down: its name in its parent, what it is, and the
// sub-folders still to be deleted in it.
struct Level {
  std::string name;
  Identity id;
  std::vector<std::string> folders;
};

// Deletes the files of the folder open at `fd` and returns the names of its
// sub-folders, or the errno of the first failure. Names are read first and
// deleted afterwards, so the enumeration is not disturbed by the deletion.
int clear_files(int fd, std::vector<std::string>& folders) {
  DIR* d = stream_of(fd);
  if (!d) return errno;
  std::vector<std::pair<std::string, bool>> children;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return err;
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    children.emplace_back(std::string(n), is_dir);
  }
  for (auto& [child, is_dir] : children) {
    if (is_dir) {
      folders.push_back(std::move(child));
      continue;
    }
    if (::unlinkat(fd, child.c_str(), 0) == 0) continue;
    // A folder put in its place after the enumeration.
    if (errno == EISDIR) {
      folders.push_back(std::move(child));
      continue;
    }
    if (errno != ENOENT) return errno;
  }
  return 0;
}

int identity_of(int fd, Identity& id) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  id = {st.st_dev, st.st_ino};
  return 0;
}

// Deletes folder `name` of `dir` with everything in it. Each level is opened
// relative to the one above without following links, so a link met anywhere
// (or swapped in while this runs) is deleted as an entry and never entered.
// Only the folder being worked on is held open: the way back up goes
// through "..", checked to be the very folder that was come down from, so a
// tree of any depth costs a fixed handful of descriptors. Returns 0 or the
// errno of the first failure.
int remove_tree(int dir, const char* name) {
  UniqueFd current(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!current.valid()) {
    if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(dir, name, 0) == 0 ? 0 : errno;
    return errno;
  }
  std::vector<Level> levels(1);
  levels[0].name = name;
  if (int err = identity_of(current.get(), levels[0].id)) return err;
  if (int err = clear_files(current.get(), levels[0].folders)) return err;

  while (true) {
    Level& top = levels.back();
    if (!top.folders.empty()) {
      std::string child = std::move(top.folders.back());
      top.folders.pop_back();
      UniqueFd next(::openat(current.get(), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid()) {
        int err = errno;
        if (err == ENOENT) continue;
        // A link or a file put in its place: deleted as an entry.
        if (err == ELOOP || err == ENOTDIR) {
          if (::unlinkat(current.get(), child.c_str(), 0) != 0 && errno != ENOENT) return errno;
          continue;
        }
        return err;
      }
      Level level{std::move(child), {}, {}};
      if (int err = identity_of(next.get(), level.id)) return err;
      if (int err = clear_files(next.get(), level.folders)) return err;
      current = std::move(next);
      levels.push_back(std::move(level));
      continue;
    }
    // The folder on top is empty now: back to its parent to delete it.
    std::string done = std::move(top.name);
    levels.pop_back();
    if (levels.empty()) {
      current.reset();
      return ::unlinkat(dir, done.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    }
    UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up.valid()) return errno;
    Identity seen;
    if (int err = identity_of(up.get(), seen)) return err;
    // The folder was moved elsewhere meanwhile: stop rather than delete in
    // a folder this removal never came through.
    if (!(seen == levels.back().id)) return ESTALE;
    current = std::move(up);
    if (::unlinkat(current.get(), done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  }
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
  if (not_empty) return folder_fail(ErrorKind::invalid_modification, "folder " + quoted(rel) + " nie jest pusty");
  if (::unlinkat(path->parent, leaf, AT_REMOVEDIR) != 0) return Err{io_failure(errno, rel)};
  return folder_ok();
}

}  // namespace vantel::files
