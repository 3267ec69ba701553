// Resolution of a page-supplied relative path under a granted folder. The
// walk holds a descriptor of every folder it passes, each opened relative to
// the one before it and never through a link, so whatever the caller then
// does through `parent` stays inside the granted folder even if an entry on
// the way is swapped for a link after the check.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/fd.h"
#include "files/folder_error.h"

namespace vantel::files {

struct ResolvedPath {
  std::filesystem::path absolute;   // the root joined with every piece
  std::vector<std::string> pieces;  // empty for the root itself
  UniqueFd root;                    // the granted folder, reached without links
  UniqueFd parent_owned;
  // The folder holding the last piece: the root for a one-piece path, -1
  // when it cannot be reached because a piece before the last is missing
  // (parent_error ENOENT) or is not a folder (the parent itself a file:
  // parent_error ENOTDIR).
  int parent = -1;
  int parent_error = 0;

  bool is_root() const { return pieces.empty(); }
  const std::string& leaf() const { return pieces.back(); }
};

FolderResult<ResolvedPath> resolve_path(std::string_view root, std::string_view rel);

// The message for an entry on the path that is a link.
FolderError link_refusal(std::string_view rel);

// Queries the entry the path names without following a link: 0 and `st`,
// or the errno (ENOENT when a folder on the way is missing).
int query_entry(const ResolvedPath& path, struct stat& st);

}  // namespace vantel::files
