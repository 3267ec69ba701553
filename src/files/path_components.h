// Paths as lists of components, for the "lies inside or equals" test of
// root acceptance. Two spellings are understood: POSIX paths, and Windows
// paths (drive and share prefixes, the extended-length "\\?\" forms), so the
// Windows system-folder rules keep their meaning wherever such paths occur.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vantel::files {

enum class PathStyle { posix, windows };

// Windows when the text starts with a drive ("C:") or with "\\".
PathStyle path_style_of(std::string_view path);

struct PathComponents {
  PathStyle style = PathStyle::posix;
  // The prefix (drive or share, drive letter upper-cased) and the root
  // separator come first when present, then the names.
  std::vector<std::string> parts;
  std::size_t names_from = 0;  // index of the first name

  bool has_parent() const { return parts.size() > names_from; }
};

PathComponents split_path(std::string_view path);
PathComponents split_path(std::string_view path, PathStyle style);

// `inner` lies inside or equals `outer`: outer's components are a prefix of
// inner's. Paths of different styles never contain each other.
bool lies_inside_or_equals(const PathComponents& inner, const PathComponents& outer);

// `base` followed by the "/"-separated names of `tail`.
PathComponents joined(PathComponents base, std::string_view tail);

}  // namespace vantel::files
