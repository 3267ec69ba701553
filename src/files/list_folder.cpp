/*
 * Turns a path below a root into an open directory descriptor, then into a list of entries. The
 * path is resolved and queried first, so a missing entry or a file gets its own error before any
 * listing is opened.
 */
#include <fcntl.h>

#include <cerrno>

#include "files/file_ops.h"
#include "files/folder_entries.h"
#include "files/folder_texts.h"
#include "files/io_failure.h"
#include "files/resolve_path.h"

namespace vantel::files {

FolderResult<UniqueFd> open_listing(std::string_view root, std::string_view rel) {
  auto path = resolve_path(root, rel);
  if (!path) return Err{path.error()};
  struct stat st;
  if (int err = query_entry(*path, st)) return Err{io_failure(err, subject_of(rel))};
  if (!S_ISDIR(st.st_mode)) return Err{is_file_not_folder(rel)};

  // The root is reopened as "." through its own descriptor; a deeper folder is opened by its last
  // name without following links, in case the entry was swapped after the query.
  int fd = path->is_root()
               ? ::openat(path->root.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
               : ::openat(path->parent, path->leaf().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err{errno == ELOOP ? link_refusal(rel) : io_failure(errno, subject_of(rel))};
  return UniqueFd(fd);
}

FolderResult<std::vector<FolderEntry>> list_folder(std::string_view root, std::string_view rel) {
  auto fd = open_listing(root, rel);
  if (!fd) return Err{fd.error()};
  auto listed = read_folder(fd->get());
  if (!listed) return Err{io_failure(listed.error(), subject_of(rel))};
  std::vector<FolderEntry> entries;
  entries.reserve(listed->size());
  for (auto& item : *listed) entries.push_back(std::move(item.entry));
  return entries;
}

}  // namespace vantel::files
