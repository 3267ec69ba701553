#include "files/check_root.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "files/io_failure.h"
#include "files/path_components.h"

namespace vantel::files {
namespace {

Err<FolderError> too_big() { return folder_fail(ErrorKind::not_allowed, std::string(kTooBig)); }

bool strictly_inside(const PathComponents& inner, const PathComponents& outer) {
  return lies_inside_or_equals(inner, outer) && inner.parts.size() > outer.parts.size();
}

bool has_secret_name(const PathComponents& p) {
  return std::any_of(p.parts.begin() + static_cast<std::ptrdiff_t>(p.names_from), p.parts.end(),
                     [](const std::string& name) {
                       return std::any_of(kSecretFolderNames.begin(), kSecretFolderNames.end(),
                                          [&](const RefusedName& r) { return r.name == name; });
                     });
}

// A mount folder, anything above one, or a drive's root in one.
bool is_mount_folder_or_drive_root(const PathComponents& p, const SystemLayout& layout) {
  for (const auto& entry : layout.mount_folders) {
    PathComponents m = split_path(entry, PathStyle::posix);
    if (lies_inside_or_equals(m, p)) return true;
    if (strictly_inside(p, m) && p.parts.size() == m.parts.size() + 1) return true;
  }
  return false;
}

// A folder inside some drive's root.
bool is_on_a_drive(const PathComponents& p, const SystemLayout& layout) {
  for (const auto& entry : layout.mount_folders) {
    PathComponents m = split_path(entry, PathStyle::posix);
    if (strictly_inside(p, m) && p.parts.size() >= m.parts.size() + 2) return true;
  }
  return false;
}

bool is_system_folder(std::string_view canonical, const std::optional<PathComponents>& home,
                      const SystemLayout& layout) {
  std::string_view text = canonical;
  while (text.starts_with("\\\\?\\")) text.remove_prefix(4);
  PathComponents p = split_path(text);
  for (auto entry : kWindowsSystemFolders)
    if (lies_inside_or_equals(p, split_path(entry, PathStyle::windows))) return true;
  for (const auto& entry : layout.system_folders)
    if (lies_inside_or_equals(p, split_path(entry, PathStyle::posix))) return true;
  if (is_mount_folder_or_drive_root(p, layout)) return true;
  for (const auto& entry : layout.shared_folders) {
    PathComponents shared = split_path(entry, PathStyle::posix);
    if (!lies_inside_or_equals(p, shared)) continue;
    // A home below the shared folder (not the shared folder itself) makes
    // its own sub-folders the user's.
    bool in_home = home && strictly_inside(*home, shared) && strictly_inside(p, *home);
    if (!in_home && !is_on_a_drive(p, layout)) return true;
  }
  return false;
}

std::optional<std::string> canonical_path(const std::filesystem::path& p, int& err) {
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) {
    err = errno;
    return std::nullopt;
  }
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The application's folders may not exist yet; what exists of them is
// resolved, the rest kept as written.
std::string canonical_or_as_given(const std::string& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p : c.string();
}

}  // namespace

FolderStatus judge_root(std::string_view canonical, const RootRules& rules) {
  PathComponents picked = split_path(canonical);
  if (!picked.has_parent()) return too_big();

  // The web view's profile (which holds the identity token) and the
  // database: neither they nor a folder holding them may be handed out.
  for (const auto& own : rules.own_folders) {
    PathComponents o = split_path(own);
    if (lies_inside_or_equals(picked, o) || lies_inside_or_equals(o, picked)) return too_big();
  }

  std::optional<PathComponents> home;
  if (rules.home) {
    home = split_path(*rules.home);
    if (lies_inside_or_equals(*home, picked)) return too_big();
    // A folder inside a cloud-storage folder is the user's own, although
    // the cloud folder sits in the refused "Library".
    bool in_cloud = false;
    for (auto cloud : kCloudStorageFolders) {
      PathComponents c = joined(*home, cloud);
      if (strictly_inside(picked, c)) {
        in_cloud = true;
        break;
      }
    }
    if (!in_cloud)
      for (auto refused : kRefusedHomeFolders)
        if (lies_inside_or_equals(picked, joined(*home, refused.name))) return too_big();
  }

  if (has_secret_name(picked)) return too_big();
  if (is_system_folder(canonical, home, rules.layout)) return too_big();
  return folder_ok();
}

FolderResult<std::string> check_root(const std::filesystem::path& picked, const RootRules& rules) {
  int err = 0;
  auto canonical = canonical_path(picked, err);
  if (!canonical) return Err{io_failure(err, kRootSubject)};
  struct stat st;
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return folder_fail(ErrorKind::not_found, "to nie jest folder");

  RootRules resolved;
  resolved.layout = rules.layout;
  if (rules.home && !rules.home->empty()) resolved.home = canonical_path(*rules.home, err);
  for (const auto& own : rules.own_folders)
    if (!own.empty()) resolved.own_folders.push_back(canonical_or_as_given(own));

  auto judged = judge_root(*canonical, resolved);
  if (!judged) return Err{judged.error()};
  return *canonical;
}

}  // namespace vantel::files
