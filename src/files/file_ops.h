// The seven operations a page may perform inside a granted folder. Each
// takes the granted folder's stored path and a relative path as the page
// sent it, checks the path first, and works only on entries reached through
// directory descriptors without passing a link.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "files/entry_meta.h"
#include "files/folder_error.h"

namespace vantel::files {

// Entries sorted by the UTF-8 bytes of their names; links and names the
// pages could not use are left out.
FolderResult<std::vector<FolderEntry>> list_folder(std::string_view root, std::string_view rel);
// Nothing when no entry (or a link) is there.
FolderResult<std::optional<FolderEntry>> stat_entry(std::string_view root, std::string_view rel);
FolderResult<std::vector<std::uint8_t>> read_file(std::string_view root, std::string_view rel);
// Replaces the whole file atomically: the target keeps its old content
// until the new one is complete on disk.
FolderResult<FolderEntry> write_file(std::string_view root, std::string_view rel,
                                     std::span<const std::uint8_t> content);
FolderStatus make_folder(std::string_view root, std::string_view rel);
FolderResult<FolderEntry> create_file(std::string_view root, std::string_view rel);
FolderStatus remove_entry(std::string_view root, std::string_view rel, bool recursive);

}  // namespace vantel::files
