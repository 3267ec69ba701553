// The page's entity tag of a file's content, computed where the file is:
// a double quote, the first 20 hex digits of the SHA-256 of the bytes, a
// double quote. Files too large for the page to read carry a tag made of
// their size and modification time instead ("duzy-{size}-{ms}").
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantel::files {

std::string content_tag(std::span<const std::uint8_t> bytes);
// Whether `tag` (either form) describes the file with these bytes and
// metadata.
bool tag_matches(std::string_view tag, std::span<const std::uint8_t> bytes, const struct stat& st);

}  // namespace vantel::files
