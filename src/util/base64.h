// Base64 in the two alphabets the program meets: the standard one with
// padding, which carries bytes inside JSON between the pages and the core,
// and the URL-safe one without padding, in which identity tokens carry their
// payload. Both decoders are strict: anything but the canonical encoding of
// some bytes is refused, so one text never stands for two byte strings.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::base64 {

std::string encode(const std::uint8_t* data, std::size_t size);
std::string encode(std::string_view bytes);
// Appends the standard encoding of `bytes` to `out`.
void encode_append(std::string& out, std::string_view bytes);
// Standard alphabet ("+", "/"), "=" padding to a multiple of four required,
// non-zero bits after the last byte refused.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

std::string encode_url(std::string_view bytes);
// URL-safe alphabet ("-", "_"), no padding at all, non-zero trailing bits
// refused, and a length of 1 modulo 4 refused.
std::optional<std::vector<std::uint8_t>> decode_url(std::string_view text);

}  // namespace vantel::base64
