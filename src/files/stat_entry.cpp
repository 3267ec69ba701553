/*
 * Looks up one entry under a granted folder without following links, answering a missing one with
 * an empty optional rather than an error.
 */
#include <cerrno>
#include <filesystem>

#include "files/file_ops.h"
#include "files/io_failure.h"
#include "files/resolve_path.h"

namespace vantel::files {

FolderResult<std::optional<FolderEntry>> stat_entry(std::string_view root, std::string_view rel) {
  auto path = resolve_path(root, rel);
  if (!path) return Err{path.error()};
  struct stat st;
  if (int err = query_entry(*path, st)) {
    // A file in the middle of the path also means the entry is absent.
    if (err == ENOENT || err == ENOTDIR) return std::optional<FolderEntry>{};
    return Err{io_failure(err, subject_of(rel))};
  }
  std::string name;
  if (path->is_root()) {
    name = std::filesystem::path(root).filename().string();
    // filename() is empty for a root such as "/", so the whole root string becomes the name.
    if (name.empty()) name = std::string(root);
  } else {
    name = path->leaf();
  }
  return entry_meta(std::move(name), st);
}

}  // namespace vantel::files
