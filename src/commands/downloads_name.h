// Names for saved downloads: a page suggests a file name, the core keeps only
// a safe last component of it and finds a name not yet taken in the
// Downloads folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantel::downloads {

inline constexpr std::size_t kMaxNameChars = 150;  // Unicode scalar values, after cleaning
inline constexpr int kMaxNumberedVariant = 9999;
inline constexpr std::string_view kFallbackName = "plik";

// The suggested name reduced to a safe file name (never empty, never a path).
std::string clean_download_name(std::string_view suggested);

// File systems count a name's length in bytes (255 on the usual Linux ones),
// and 150 Polish letters already take 300.
inline constexpr std::size_t kDefaultNameBytes = 255;

// The longest file name, in bytes, that the file system of `folder` takes.
std::size_t name_byte_limit(const std::filesystem::path& folder);

// The name itself for number 0, else stem + " (n)" + extension, splitting at
// the last ".": "archiwum.tar.gz" with 1 gives "archiwum.tar (1).gz". A
// result longer than `max_bytes` loses the end of its stem (the end of its
// extension only when the stem is down to one character), always on a
// character boundary, so the number and the extension survive the cut.
std::string numbered_download_name(std::string_view name, int number, std::size_t max_bytes = SIZE_MAX);

struct FreeName {
  std::filesystem::path path;
  int number = 0;  // 0: the name itself, else the numbered variant used
};

// The first of the name and its numbered variants, starting at `from`, at
// which nothing exists in `folder`; nothing when every variant is taken.
// Every candidate fits the folder's name length limit.
std::optional<FreeName> free_download_path(const std::filesystem::path& folder, std::string_view name, int from = 0);

}  // namespace vantel::downloads
