// Names for saved downloads: a page suggests a file name, the core keeps only
// a safe last component of it and finds a name not yet taken in the
// Downloads folder.
#pragma once
#include <cstddef>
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

// The name itself for number 0, else stem + " (n)" + extension, splitting at
// the last ".": "archiwum.tar.gz" with 1 gives "archiwum.tar (1).gz".
std::string numbered_download_name(std::string_view name, int number);

struct FreeName {
  std::filesystem::path path;
  int number = 0;  // 0: the name itself, else the numbered variant used
};

// The first of the name and its numbered variants, starting at `from`, at
// which nothing exists in `folder`; nothing when every variant is taken.
std::optional<FreeName> free_download_path(const std::filesystem::path& folder, std::string_view name,
                                           int from = 0);

}  // namespace vantel::downloads
