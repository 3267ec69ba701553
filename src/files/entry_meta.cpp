#include "files/entry_meta.h"

namespace vantel::files {

std::optional<FolderEntry> entry_meta(std::string name, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return std::nullopt;
  FolderEntry e;
  e.name = std::move(name);
  e.directory = S_ISDIR(st.st_mode);
  e.size = e.directory ? 0 : static_cast<std::uint64_t>(st.st_size);
  // Truncated to whole milliseconds; tv_nsec is always in [0, 1e9), so the
  // division floors for times after 1970, and earlier ones report 0.
  if (st.st_mtim.tv_sec >= 0)
    e.mtime = static_cast<double>(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
  return e;
}

}  // namespace vantel::files
