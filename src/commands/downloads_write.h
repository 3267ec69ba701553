// Writing a download into the Downloads folder without ever replacing a file
// and without leaving a partial file under the chosen name.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "commands/downloads_name.h"
#include "util/result.h"

namespace vantel::downloads {

// Writes `content` to a temporary file beside the target, then moves it to
// `chosen` only if nothing is there; when a file appeared there since the
// free-name check, the next free numbered variant of `name` is taken.
// Resolves with the file name used (the last component only).
Result<std::string> write_new_download(const std::filesystem::path& folder, std::string_view name,
                                       const FreeName& chosen, std::span<const std::uint8_t> content);

// Removes the temporary files of downloads cut short (the program killed or
// the disk full mid-write) from `folder`: those older than `min_age_s`, so
// that a download another copy is writing at this moment is left alone.
// Returns how many were removed.
int remove_partial_downloads(const std::filesystem::path& folder, std::int64_t min_age_s = 600);

// The refusal when the name and all its numbered variants are taken.
std::string no_free_name_message(std::string_view name);

}  // namespace vantel::downloads
