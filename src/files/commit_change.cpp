/*
 * Makes one change to a file together with its version history. commit_change checks the request,
 * opens the version folder, and refuses ids that are not above the newest one there. It then
 * writes the new content's version, hands the target to replace_file, and prunes the old versions
 * last. When a step after the version is written fails or finds a conflict, that version is
 * removed again.
 */
#include "files/commit_change.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "files/fd.h"
#include "files/file_ops.h"
#include "files/folder_entries.h"
#include "files/folder_texts.h"
#include "files/io_failure.h"
#include "files/limits.h"
#include "files/rename_ops.h"
#include "files/resolve_path.h"
#include "files/temp_write.h"

namespace vantel::files {
namespace {

constexpr std::string_view kVersionsSubject = "folder wersji";

struct VersionName {
  std::string id;    // the id, marker suffix taken off
  std::string file;  // the name on disk
  bool marker = false;
};

// The versions in the folder, newest first; other entries are not versions.
std::vector<VersionName> versions_in(int dir) {
  std::vector<VersionName> out;
  // The listing shares the descriptor's position: a second look at the
  // same folder starts from its beginning again.
  ::lseek(dir, 0, SEEK_SET);
  auto listed = read_folder(dir);
  if (!listed) return out;
  for (const auto& item : *listed) {
    if (item.entry.directory) continue;
    std::string_view name = item.entry.name;
    bool marker = name.ends_with(kMarkerSuffix);
    std::string_view id = marker ? name.substr(0, name.size() - kMarkerSuffix.size()) : name;
    // The id is checked after the marker suffix is taken off, so a marker counts as an entry with
    // its own id.
    if (!is_version_id(id)) continue;
    out.push_back({std::string(id), item.entry.name, marker});
  }
  // Ids have equal length, so descending string order puts the newest first.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
  return out;
}

// Every folder of `rel` made where missing, one level at a time through the
// single command's own checks.
FolderStatus make_folders(std::string_view root, std::string_view rel) {
  // For "a/b" this calls make_folder with "a", then "a/b"; the position then passes the end and
  // the loop stops. A level that already exists must count as success there.
  for (std::size_t at = 0; at <= rel.size();) {
    auto slash = rel.find('/', at);
    if (slash == std::string_view::npos) slash = rel.size();
    if (auto made = make_folder(root, rel.substr(0, slash)); !made) return made;
    at = slash + 1;
  }
  return folder_ok();
}

UniqueFd open_folder_at(std::string_view root, std::string_view rel) {
  auto p = resolve_path(root, rel);
  if (!p || p->is_root() || p->parent < 0) return UniqueFd();
  // Opened relative to the parent's descriptor, and O_NOFOLLOW refuses a symbolic link in the last
  // place.
  return UniqueFd(::openat(p->parent, p->leaf().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The versions after the newest `count` removed; a removal that fails is
// left for the next change.
void prune(int dir, std::size_t count) {
  auto all = versions_in(dir);
  // Markers count too: with 23 entries and a count of 20, the entries at 20, 21 and 22 go, which
  // are the oldest three.
  for (std::size_t i = count; i < all.size(); ++i) ::unlinkat(dir, all[i].file.c_str(), 0);
}

}  // namespace

// The fixed width is what makes string order match time order. No slash or dot passes, so an
// accepted id is a single plain file name.
bool is_version_id(std::string_view name) {
  if (name.size() != 16 || name[9] != '-') return false;
  for (std::size_t i = 0; i < 9; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  for (std::size_t i = 10; i < 16; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

FolderResult<CommitOutcome> commit_change(std::string_view root, const CommitRequest& req) {
  if (req.replace.rel.empty()) return Err{root_is_not_file()};
  if (req.replace.content.size() > kMaxFileBytes) return Err{content_over_limit()};
  // The displaced content's id must sort below the new content's, or the history would list the
  // two in the wrong order.
  if (!req.versions.starts_with(".vantel/") || !is_version_id(req.version_id) || !is_version_id(req.keep_id) ||
      !(req.keep_id < req.version_id))
    return folder_fail(ErrorKind::type_error, "zły opis wersji");
  if (auto made = make_folders(root, req.versions); !made) return Err{made.error()};
  UniqueFd vdir = open_folder_at(root, req.versions);
  if (!vdir.valid()) return Err{io_failure(errno ? errno : ENOENT, kVersionsSubject)};

  CommitOutcome out;
  auto kept = versions_in(vdir.get());
  if (!kept.empty()) {
    out.newest = kept.front().id;
    // Since keep_id is below version_id, this one comparison covers both ids. An equal id is stale
    // too, as it is already taken.
    if (out.newest >= req.keep_id) {
      out.stale = true;
      return out;
    }
    // A marker stands for a deletion, so when it is the newest entry there is no version to
    // compare the displaced content with.
    if (!kept.front().marker) out.kept_version = kept.front().id;
  }

  // The new content's version first, whole on the device, under its own
  // name only once complete.
  auto tmp = write_temp(vdir.get(), req.version_id, req.replace.content);
  if (!tmp) return Err{io_failure(tmp.error(), kVersionsSubject)};
  if (int err = move_noreplace(vdir.get(), tmp->c_str(), vdir.get(), req.version_id.c_str()); err != 0) {
    ::unlinkat(vdir.get(), tmp->c_str(), 0);
    // Another writer took this id after the folder was listed. Its file stays, and the caller
    // learns which id to go above.
    if (err == EEXIST) {
      out.stale = true;
      out.newest = req.version_id;
      return out;
    }
    return Err{io_failure(err, kVersionsSubject)};
  }
  // Undoes the version written above; without it the history would show content that the file
  // never received.
  auto drop_version = [&] { ::unlinkat(vdir.get(), req.version_id.c_str(), 0); };

  if (req.make_parents) {
    auto slash = req.replace.rel.rfind('/');
    if (slash != std::string_view::npos) {
      if (auto made = make_folders(root, req.replace.rel.substr(0, slash)); !made) {
        drop_version();
        return Err{made.error()};
      }
    }
  }

  const std::string keep = std::string(req.versions) + "/" + req.keep_id;
  const std::string kept_path =
      out.kept_version.empty() ? std::string() : std::string(req.versions) + "/" + out.kept_version;
  ReplaceRequest replace = req.replace;
  replace.keep = keep;
  replace.kept = kept_path;
  auto done = replace_file(root, replace);
  if (!done) {
    drop_version();
    return Err{done.error()};
  }
  out.replaced = std::move(*done);
  // A conflict is an outcome, not an error: the caller gets its details in `replaced`, and the new
  // version goes.
  if (out.replaced.conflict != Conflict::none) {
    drop_version();
    return out;
  }
  // Pruning waits until the replacement has succeeded, so a refused change costs no old version.
  prune(vdir.get(), req.keep_count);
  return out;
}

}  // namespace vantel::files
