// Strict UTF-8 decoding into Unicode scalar values (no overlong forms, no
// surrogates, nothing above U+10FFFF). Names and paths are measured and
// checked character by character, so they must be decoded first.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vantel::files {

std::optional<std::u32string> decode_utf8(std::string_view bytes);
// Whether `bytes` are valid UTF-8 by the same rules, without decoding them:
// a search judges whole files, and most of their bytes are ASCII.
bool is_utf8(std::string_view bytes);
// The same decoding for text that is only cleaned, never judged (a
// suggested download name): each byte that does not begin a valid sequence
// is dropped instead of failing the whole text.
std::u32string decode_utf8_lossy(std::string_view bytes);
// Appends the UTF-8 bytes of scalar value `cp`.
void append_utf8(std::string& out, char32_t cp);
// Length of the sequence a lead byte starts, 0 for a byte that cannot lead.
int utf8_sequence_length(unsigned char lead);
// `bytes` with every byte that does not belong to a valid sequence shown
// as U+FFFD: a name that is not UTF-8 can still be named to the user.
std::string utf8_lossy(std::string_view bytes);
// The first `count` scalar values of valid UTF-8 `text`, as bytes.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace vantel::files
