// The metadata record of one entry inside a granted folder.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vantel::files {

struct FolderEntry {
  std::string name;
  bool directory = false;
  std::uint64_t size = 0;  // 0 for a folder
  double mtime = 0;        // whole milliseconds since 1970, 0 before it
};

// From metadata read without following links; nothing for a link, which the
// pages never see.
std::optional<FolderEntry> entry_meta(std::string name, const struct stat& st);

}  // namespace vantel::files
