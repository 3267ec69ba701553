/*
 * Turns a root and a relative path into open descriptors, so that callers act on one name inside a
 * held folder rather than on a full path looked up again. Resolving checks the text, opens the
 * root, then walks down to the folder of the last piece. A missing folder on the way is still a
 * successful result, with `parent_error` set and no parent, which callers must test before using
 * `parent`.
 */
#include "files/resolve_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "files/folder_handles.h"
#include "files/io_failure.h"
#include "files/limits.h"
#include "files/name_rules.h"
#include "files/open_root.h"
#include "files/utf8.h"

namespace vantel::files {
namespace {

// Empty pieces are kept, not collapsed: "a//b" gives "a", "", "b", and each goes through
// `check_name`. An empty path gives no pieces, which stands for the root.
std::vector<std::string> split_pieces(std::string_view rel) {
  std::vector<std::string> pieces;
  if (rel.empty()) return pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = rel.find('/', start);
    pieces.emplace_back(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return pieces;
}

}  // namespace

FolderError link_refusal(std::string_view rel) {
  return {ErrorKind::not_allowed, quoted(rel) + " prowadzi przez dowiązanie poza folder"};
}

FolderResult<ResolvedPath> resolve_path(std::string_view root, std::string_view rel) {
  // 1.-2. Length and names first, so a malformed path never touches the disk.
  auto chars = decode_utf8(rel);
  if (!chars) return folder_fail(ErrorKind::type_error, "zła ścieżka");
  if (chars->size() > kMaxPathChars) return folder_fail(ErrorKind::type_error, "za długa ścieżka");
  ResolvedPath out;
  out.pieces = split_pieces(rel);
  for (const auto& piece : out.pieces) {
    auto ok = check_name(piece);
    if (!ok) return Err{ok.error()};
  }

  // 3. The root, by a path that must still be free of links.
  std::string root_text(root);
  auto root_fd = open_granted_root(root_text);
  if (!root_fd) return Err{root_fd.error()};
  out.root = std::move(root_fd.value());
  out.absolute = root_text;
  for (const auto& piece : out.pieces) out.absolute /= piece;
  if (out.pieces.empty()) return out;

  // 4. Each piece below it without following links, until one is missing.
  UniqueFd current;  // the folder reached so far, when it is not the root
  int dir = out.root.get();
  const std::size_t n = out.pieces.size();
  // Stops before the last piece: for "a/b/c" only a and b are opened.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::string& piece = out.pieces[i];
    int fd = open_child_folder(dir, piece);
    if (fd >= 0) {
      // The assignment closes the previous folder, so it must come after the open that used it
      // through `dir`.
      current = UniqueFd(fd);
      dir = fd;
      continue;
    }
    int err = errno;
    if (err == ENOTDIR || err == ELOOP) {
      struct stat st;
      if (::fstatat(dir, piece.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
      } else if (S_ISLNK(st.st_mode)) {
        return Err{link_refusal(rel)};
      } else if (!S_ISDIR(st.st_mode)) {
        // A file on the way: nothing below it can exist.
        out.parent_error = i + 2 == n ? ENOTDIR : ENOENT;
        // For "a/b/c", a file at b (i = 1) gives ENOTDIR, but one at a gives ENOENT.
        return out;
      }
    }
    if (err == ENOENT) {
      out.parent_error = ENOENT;
      return out;
    }
    return Err{io_failure(err, rel)};
  }
  // A missing last piece is no failure, since callers may be about to create it.
  struct stat st;
  if (::fstatat(dir, out.pieces.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return Err{link_refusal(rel)};
  } else if (errno != ENOENT) {
    return Err{io_failure(errno, rel)};
  }
  out.parent_owned = std::move(current);
  // With a single piece the loop opened nothing, and the root itself is the parent.
  out.parent = out.parent_owned.valid() ? out.parent_owned.get() : out.root.get();
  return out;
}

int query_entry(const ResolvedPath& path, struct stat& st) {
  if (path.is_root()) return ::fstat(path.root.get(), &st) == 0 ? 0 : errno;
  if (path.parent < 0) return ENOENT;
  return ::fstatat(path.parent, path.leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace vantel::files
