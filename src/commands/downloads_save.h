// Saving a file that a page produced in memory into the user's Downloads
// folder under a safe name that takes no existing file's place.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/limits.h"
#include "lib/platform.h"
#include "util/result.h"

namespace vantel::downloads {

// A download is held whole in memory like a folder file, under the same
// limit; exactly this size is still accepted.
inline constexpr std::size_t kMaxDownloadBytes = files::kMaxFileBytes;

// The desktop's Downloads folder, or ~/Downloads (created when missing) on a
// desktop that defines none.
Result<std::filesystem::path> downloads_folder(const Platform& platform);

// Decodes `b64`, checks the size, and writes it under the cleaned `name`.
// Resolves with the file name used.
Result<std::string> save_download(const Platform& platform, std::string_view name, std::string_view b64);

}  // namespace vantel::downloads
