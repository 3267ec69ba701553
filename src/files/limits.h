#pragma once
#include <cstddef>
#include <cstdint>

namespace vantel::files {

// Files are read and written whole and held in memory; a file of exactly
// this size is still allowed.
inline constexpr std::uint64_t kMaxFileBytes = 104'857'600;
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxPathChars = 1024;

}  // namespace vantel::files
