/*
 * Converts bytes to and from base64 in two alphabets, the standard one with padding and the URL
 * one without. Both encoders share one routine that sizes the output first and then fills it in
 * place. Both decoders share a strict symbol reader working from reverse tables built at compile
 * time; the standard decoder first checks the length and strips the padding.
 */
#include "util/base64.h"

#include <array>

namespace vantel::base64 {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<std::int8_t, 256>;

// Bytes outside the alphabet map to -1. That includes '=', so padding left in the text makes
// decoding fail.
constexpr Table reverse(const char* alphabet) {
  Table t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr Table kStandardRev = reverse(kStandard);
constexpr Table kUrlRev = reverse(kUrl);

void encode_into(std::string& out, const std::uint8_t* p, std::size_t n, const char* alphabet, bool pad) {
  std::size_t full = n / 3, rest = n % 3;
  // A remainder of 1 or 2 bytes needs 2 or 3 symbols, filled up to 4 when padding: 4 bytes give 8
  // characters padded, 6 unpadded.
  std::size_t size = full * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
  std::size_t at = out.size();
  // Filling with '=' writes the padding in advance; the code below overwrites only the symbol
  // places. The pointer is taken afterwards because resizing may move the buffer.
  out.resize(at + size, '=');
  char* o = out.data() + at;
  for (std::size_t i = 0; i < full; ++i, p += 3, o += 4) {
    std::uint32_t v = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = alphabet[v & 63];
  }
  // The byte 77 gives 77 >> 2 = 19, 'T', then its low two bits shifted up, 16, 'Q': "TQ==" when
  // padded.
  if (rest == 1) {
    std::uint32_t v = std::uint32_t(p[0]) << 16;
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8);
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
  }
}

std::string encode_with(const std::uint8_t* p, std::size_t n, const char* alphabet, bool pad) {
  std::string out;
  encode_into(out, p, n, alphabet, pad);
  return out;
}

// Decodes unpadded symbols; the length must not be 1 modulo 4 and the bits
// below the last whole byte must be zero.
std::optional<std::vector<std::uint8_t>> decode_symbols(std::string_view s, const Table& rev) {
  if (s.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(s.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    std::int8_t v = rev[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps only the bits not yet output, so the accumulator never holds more than 12.
      acc &= (1u << bits) - 1;
    }
  }
  // "TR" yields 77 like "TQ" but leaves a 1 bit over, so it is refused.
  if (acc != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string encode(const std::uint8_t* data, std::size_t size) { return encode_with(data, size, kStandard, true); }

void encode_append(std::string& out, std::string_view bytes) {
  encode_into(out, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), kStandard, true);
}

std::string encode(std::string_view bytes) {
  return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two are stripped; a third stays and is refused as a symbol.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  return decode_symbols(text.substr(0, text.size() - pad), kStandardRev);
}

std::string encode_url(std::string_view bytes) {
  return encode_with(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), kUrl, false);
}

std::optional<std::vector<std::uint8_t>> decode_url(std::string_view text) { return decode_symbols(text, kUrlRev); }

}  // namespace vantel::base64
