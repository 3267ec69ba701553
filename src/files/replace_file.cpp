#include "files/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "files/content_tag.h"
#include "files/fd.h"
#include "files/folder_texts.h"
#include "files/io_failure.h"
#include "files/limits.h"
#include "files/random_id.h"
#include "files/rename_ops.h"
#include "files/resolve_path.h"
#include "files/temp_name.h"
#include "files/temp_write.h"

namespace vantel::files {
namespace {

// How long a displaced file may stay open in another program (an editor in
// the middle of its save) before it is judged as it stands.
constexpr int kSettleMs = 200;
constexpr std::string_view kKeepSubject = "folder wersji";

// What a displaced (or returned) file turned out to be.
struct Judged {
  bool regular = false;
  bool released = false;  // no one else holds it: its content is final
  bool readable = false;  // bytes below were read whole
  std::vector<std::uint8_t> bytes;
  struct stat st {};
};

Judged judge(int dir, const std::string& name) {
  Judged j;
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() || ::fstat(fd.get(), &j.st) != 0 || !S_ISREG(j.st.st_mode)) return j;
  j.regular = true;
  j.released = !held_elsewhere(fd.get(), kSettleMs);
  if (::fstat(fd.get(), &j.st) != 0) return j;
  if (static_cast<std::uint64_t>(j.st.st_size) > kMaxFileBytes) return j;
  j.bytes.resize(static_cast<std::size_t>(j.st.st_size));
  std::size_t used = 0;
  while (used < j.bytes.size()) {
    ssize_t n = ::pread(fd.get(), j.bytes.data() + used, j.bytes.size() - used, static_cast<off_t>(used));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return j;
    used += static_cast<std::size_t>(n);
  }
  // Grown while read: not whole, so never equal to anything.
  char extra;
  j.readable = ::pread(fd.get(), &extra, 1, static_cast<off_t>(used)) == 0;
  return j;
}

bool same_bytes(const Judged& j, std::span<const std::uint8_t> content) {
  return j.readable && j.bytes.size() == content.size() && std::equal(j.bytes.begin(), j.bytes.end(), content.begin());
}

std::optional<std::vector<std::uint8_t>> read_whole(int dir, const std::string& name) {
  Judged j = judge(dir, name);
  if (!j.readable) return std::nullopt;
  return std::move(j.bytes);
}

std::optional<FolderEntry> entry_at(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return entry_meta(name, st);
}

struct Spot {
  ResolvedPath path;
  int dir() const { return path.parent; }
  const std::string& name() const { return path.leaf(); }
};

FolderResult<Spot> keep_spot(std::string_view root, std::string_view rel) {
  auto p = resolve_path(root, rel);
  if (!p) return Err{p.error()};
  if (p->is_root() || p->parent < 0) return Err{io_failure(ENOENT, kKeepSubject)};
  return Spot{std::move(*p)};
}

// Puts the file at `name` (in the target's folder) where kept copies go.
// Across file systems (the target on a mount inside the folder) a copy is
// written there instead, and the original leaves only when no one holds it.
// Returns whether the content is now at the keep spot.
bool keep_at(int dir, const std::string& name, const Spot& keep) {
  int err = move_noreplace(dir, name.c_str(), keep.dir(), keep.name().c_str());
  if (err == 0) return true;
  if (err != EXDEV) return false;
  Judged j = judge(dir, name);
  if (!j.readable) return false;
  auto tmp = write_temp(keep.dir(), keep.name(), j.bytes);
  if (!tmp) return false;
  if (move_noreplace(keep.dir(), tmp->c_str(), keep.dir(), keep.name().c_str()) != 0) {
    ::unlinkat(keep.dir(), tmp->c_str(), 0);
    return false;
  }
  if (j.released) ::unlinkat(dir, name.c_str(), 0);
  return true;
}

// Puts what sits at `held` back at `leaf`. Returns the names under which
// what was at `leaf` (the new content, or a save that overtook it) now sits.
// Without an exchange the two moves leave the name empty for a moment; an
// outside save landing in it wins, and the held file stays where it is.
std::vector<std::string> swap_back(int dir, const std::string& leaf, const std::string& held) {
  int err = exchange_names(dir, held.c_str(), dir, leaf.c_str());
  if (err == 0) return {held};
  if (err == ENOENT) {  // the target went away meanwhile
    if (move_noreplace(dir, held.c_str(), dir, leaf.c_str()) == 0) return {};
    return {held};
  }
  auto id = random_uuid_hex();
  if (!id) return {held};
  std::string spare = temp_name(leaf, *id);
  if (::renameat(dir, leaf.c_str(), dir, spare.c_str()) != 0) return {held};
  if (move_noreplace(dir, held.c_str(), dir, leaf.c_str()) != 0) return {held, spare};
  return {spare};
}

}  // namespace

FolderResult<ReplaceOutcome> replace_file(std::string_view root, const ReplaceRequest& req) {
  if (req.rel.empty()) return Err{root_is_not_file()};
  if (req.content.size() > kMaxFileBytes) return Err{content_over_limit()};
  auto path = resolve_path(root, req.rel);
  if (!path) return Err{path.error()};
  struct stat st;
  if (query_entry(*path, st) == 0 && S_ISDIR(st.st_mode)) return Err{is_folder_not_file(req.rel)};
  if (path->parent < 0) {
    if (path->parent_error == ENOTDIR) return folder_fail(ErrorKind::type_mismatch, "folder nadrzędny jest plikiem");
    return Err{io_failure(ENOENT, kParentSubject)};
  }
  const int dir = path->parent;
  const std::string& leaf = path->leaf();

  std::optional<Spot> keep;
  if (!req.keep.empty()) {
    auto k = keep_spot(root, req.keep);
    if (!k) return Err{k.error()};
    keep = std::move(*k);
  }
  std::optional<std::vector<std::uint8_t>> kept_bytes;
  if (!req.kept.empty()) {
    if (auto k = resolve_path(root, req.kept); k && !k->is_root() && k->parent >= 0)
      kept_bytes = read_whole(k->parent, k->leaf());
  }

  auto tmp = write_temp(dir, leaf, req.content);
  if (!tmp) return Err{io_failure(tmp.error(), req.rel)};
  auto drop_tmp = [&] { ::unlinkat(dir, tmp->c_str(), 0); };

  ReplaceOutcome out;
  // The target may appear or vanish between the look and the rename; each
  // turn of the loop follows what the rename found.
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool exists = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      drop_tmp();
      return Err{is_folder_not_file(req.rel)};
    }
    if (!exists) {
      if (req.expect == Expect::tag) {
        drop_tmp();
        out.conflict = Conflict::gone;
        return out;
      }
      int err = move_noreplace(dir, tmp->c_str(), dir, leaf.c_str());
      if (err == 0) {
        out.entry = entry_at(dir, leaf);
        return out;
      }
      if (err != EEXIST) {
        drop_tmp();
        return Err{io_failure(err, req.rel)};
      }
      if (req.expect == Expect::absent) {
        drop_tmp();
        out.conflict = Conflict::exists;
        out.entry = entry_at(dir, leaf);
        return out;
      }
      continue;
    }
    if (req.expect == Expect::absent) {
      drop_tmp();
      out.conflict = Conflict::exists;
      out.entry = entry_at(dir, leaf);
      return out;
    }
    if (!keep) {
      drop_tmp();
      return folder_fail(ErrorKind::type_error, "brak miejsca na poprzednią treść");
    }

    // Swap the new content in; the displaced file ends up under `held`.
    std::string held;
    int err = exchange_names(dir, tmp->c_str(), dir, leaf.c_str());
    if (err == ENOENT) continue;
    if (err == 0) {
      held = *tmp;
    } else if (err == EINVAL) {
      auto id = random_uuid_hex();
      if (!id) {
        drop_tmp();
        return Err{io_failure(id.error(), req.rel)};
      }
      held = temp_name(leaf, *id);
      if (::renameat(dir, leaf.c_str(), dir, held.c_str()) != 0) {
        if (errno == ENOENT) continue;
        int e = errno;
        drop_tmp();
        return Err{io_failure(e, req.rel)};
      }
      int in = move_noreplace(dir, tmp->c_str(), dir, leaf.c_str());
      if (in != 0 && in != EEXIST && move_noreplace(dir, held.c_str(), dir, leaf.c_str()) == 0) {
        drop_tmp();
        return Err{io_failure(in, req.rel)};
      }
      if (in != 0) {
        // Another program saved in the moment the name was free: its file
        // stays, and what was displaced is kept.
        drop_tmp();
        out.kept = keep_at(dir, held, *keep);
        out.conflict = Conflict::changed;
        out.entry = entry_at(dir, leaf);
        return out;
      }
    } else {
      drop_tmp();
      return Err{io_failure(err, req.rel)};
    }

    Judged displaced = judge(dir, held);
    if (displaced.readable) out.displaced_tag = content_tag(displaced.bytes);
    bool expected = displaced.regular;
    if (expected && req.expect == Expect::tag) {
      expected = req.tag.starts_with("\"duzy-") || displaced.readable;
      expected = expected && tag_matches(req.tag, displaced.bytes, displaced.st);
    }
    if (!expected) {
      // Not what the caller based its change on: the other program's content
      // goes back, and the new content leaves unless someone wrote into it.
      for (const auto& name : swap_back(dir, leaf, held)) {
        Judged j = judge(dir, name);
        if (j.regular && j.released && same_bytes(j, req.content))
          ::unlinkat(dir, name.c_str(), 0);
        else if (keep_at(dir, name, *keep))
          out.kept = true;
      }
      out.conflict = Conflict::changed;
      out.entry = entry_at(dir, leaf);
      return out;
    }
    if (displaced.released && kept_bytes && same_bytes(displaced, *kept_bytes)) {
      ::unlinkat(dir, held.c_str(), 0);
    } else {
      out.kept = keep_at(dir, held, *keep);
    }
    out.entry = entry_at(dir, leaf);
    return out;
  }
  drop_tmp();
  out.conflict = Conflict::changed;
  out.entry = entry_at(dir, leaf);
  return out;
}

FolderResult<ReplaceOutcome> remove_file_kept(std::string_view root, const ReplaceRequest& req) {
  if (req.rel.empty()) return folder_fail(ErrorKind::not_allowed, "nie usuwam całego wskazanego folderu");
  auto path = resolve_path(root, req.rel);
  if (!path) return Err{path.error()};
  if (path->parent < 0) return Err{io_failure(ENOENT, req.rel)};
  auto k = keep_spot(root, req.keep);
  if (!k) return Err{k.error()};
  std::optional<std::vector<std::uint8_t>> kept_bytes;
  if (!req.kept.empty()) {
    if (auto kp = resolve_path(root, req.kept); kp && !kp->is_root() && kp->parent >= 0)
      kept_bytes = read_whole(kp->parent, kp->leaf());
  }
  const int dir = path->parent;
  const std::string& leaf = path->leaf();
  ReplaceOutcome out;
  struct stat st;
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Err{io_failure(errno, req.rel)};
    out.conflict = Conflict::gone;
    return out;
  }
  if (S_ISDIR(st.st_mode)) return Err{is_folder_not_file(req.rel)};
  auto id = random_uuid_hex();
  if (!id) return Err{io_failure(id.error(), req.rel)};
  // Aside under a temporary name in the same folder: one atomic rename,
  // whatever file system the keep spot is on.
  const std::string held = temp_name(leaf, *id);
  if (::renameat(dir, leaf.c_str(), dir, held.c_str()) != 0) {
    if (errno != ENOENT) return Err{io_failure(errno, req.rel)};
    out.conflict = Conflict::gone;
    return out;
  }
  Judged moved = judge(dir, held);
  if (moved.readable) out.displaced_tag = content_tag(moved.bytes);
  bool expected = moved.regular && (req.tag.starts_with("\"duzy-") || moved.readable) &&
                  tag_matches(req.tag, moved.bytes, moved.st);
  if (!expected) {
    // Not the file the caller meant to remove: it goes back, unless a file
    // was made at the name meanwhile; then both stay.
    if (move_noreplace(dir, held.c_str(), dir, leaf.c_str()) != 0) out.kept = keep_at(dir, held, *k);
    out.conflict = Conflict::changed;
    out.entry = entry_at(dir, leaf);
    return out;
  }
  if (moved.released && kept_bytes && same_bytes(moved, *kept_bytes))
    ::unlinkat(dir, held.c_str(), 0);
  else
    out.kept = keep_at(dir, held, *k);
  out.entry = entry_at(dir, leaf);  // a file made there meanwhile, if any
  return out;
}

}  // namespace vantel::files
