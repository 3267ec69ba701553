// Whether a folder the user picked may become a granted folder: not a
// system folder, not a configuration folder, not a folder "too large" to
// hand to the chat (the home folder, anything above it, a drive root).
#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/folder_error.h"

namespace vantel::files {

inline constexpr std::string_view kTooBig =
    "Ten folder jest za duży albo systemowy. Wskaż swój folder AI albo nowy, pusty folder.";

// Under the home folder, in this order.
inline constexpr std::array<std::string_view, 2> kCloudStorageFolders{"Library/CloudStorage",
                                                                       "Library/Mobile Documents"};
inline constexpr std::array<std::string_view, 5> kRefusedHomeFolders{"Library", "AppData", ".ssh", ".aws",
                                                                     ".config"};
inline constexpr std::array<std::string_view, 4> kWindowsSystemFolders{
    "C:\\Windows", "C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData"};
// The root "/" itself needs no entry: a folder without a parent is refused
// before this list is consulted, and an entry "/" would contain every path.
inline constexpr std::array<std::string_view, 17> kPosixSystemFolders{
    "/etc", "/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/boot",
    "/dev", "/proc", "/sys", "/var", "/opt", "/root", "/run", "/snap"};
// Matched specially: the mount folder itself and each volume directly in it.
inline constexpr std::string_view kVolumesFolder = "/Volumes";

// The acceptance rules on an already canonical path and, when known, the
// canonical home folder. Pure: the spelling of the paths decides whether
// the Windows or the POSIX rules apply.
FolderStatus judge_root(std::string_view canonical, std::optional<std::string_view> canonical_home);

// Canonicalises `picked` (links resolved), checks that it is a folder, and
// applies judge_root with the canonicalised home folder (skipped when there
// is none or it cannot be canonicalised). Returns the canonical path.
FolderResult<std::string> check_root(const std::filesystem::path& picked,
                                     const std::optional<std::filesystem::path>& home);

}  // namespace vantel::files
