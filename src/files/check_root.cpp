#include "files/check_root.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "files/io_failure.h"
#include "files/path_components.h"

namespace vantel::files {
namespace {

Err<FolderError> too_big() { return folder_fail(ErrorKind::not_allowed, std::string(kTooBig)); }

bool is_volume(const PathComponents& p) {
  auto volumes = split_path(kVolumesFolder, PathStyle::posix);
  return lies_inside_or_equals(p, volumes) && p.parts.size() <= volumes.parts.size() + 1;
}

bool is_system_folder(std::string_view canonical) {
  std::string_view text = canonical;
  while (text.starts_with("\\\\?\\")) text.remove_prefix(4);
  PathComponents p = split_path(text);
  for (auto entry : kWindowsSystemFolders)
    if (lies_inside_or_equals(p, split_path(entry, PathStyle::windows))) return true;
  for (auto entry : kPosixSystemFolders)
    if (lies_inside_or_equals(p, split_path(entry, PathStyle::posix))) return true;
  return is_volume(p);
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

}  // namespace

FolderStatus judge_root(std::string_view canonical, std::optional<std::string_view> canonical_home) {
  PathComponents picked = split_path(canonical);
  if (!picked.has_parent()) return too_big();

  if (canonical_home) {
    PathComponents home = split_path(*canonical_home);
    if (lies_inside_or_equals(home, picked)) return too_big();
    // A folder inside a cloud-storage folder is the user's own, although
    // the cloud folder sits in the refused "Library".
    bool in_cloud = false;
    for (auto cloud : kCloudStorageFolders) {
      PathComponents c = joined(home, cloud);
      if (lies_inside_or_equals(picked, c) && picked.parts.size() > c.parts.size()) {
        in_cloud = true;
        break;
      }
    }
    if (!in_cloud)
      for (auto refused : kRefusedHomeFolders)
        if (lies_inside_or_equals(picked, joined(home, refused))) return too_big();
  }

  if (is_system_folder(canonical)) return too_big();
  return folder_ok();
}

FolderResult<std::string> check_root(const std::filesystem::path& picked,
                                     const std::optional<std::filesystem::path>& home) {
  int err = 0;
  auto canonical = canonical_path(picked, err);
  if (!canonical) return Err{io_failure(err, kRootSubject)};
  struct stat st;
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return folder_fail(ErrorKind::not_found, "to nie jest folder");

  std::optional<std::string> canonical_home;
  if (home && !home->empty()) canonical_home = canonical_path(*home, err);

  auto judged = judge_root(*canonical, canonical_home ? std::optional<std::string_view>(*canonical_home)
                                                      : std::nullopt);
  if (!judged) return Err{judged.error()};
  return *canonical;
}

}  // namespace vantel::files
