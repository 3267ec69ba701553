// The Content-Type of a served file.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace vantel::assets {

// Known binary signatures win over the name (a PNG saved as ".txt" is still
// image/png); SVG is always typed by its extension, since it is text and
// has no signature. Unknown extensions give application/octet-stream.
std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> body);

// The type by signature alone, or empty when no known signature matches.
std::string_view content_type_by_signature(std::span<const std::uint8_t> body);

// The type by the path's extension alone (case-insensitive).
std::string_view content_type_by_extension(std::string_view path);

}  // namespace vantel::assets
