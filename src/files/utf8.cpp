/*
 * Checks, decodes, encodes and cuts UTF-8. Whatever validates goes through one decoder, which
 * accepts a sequence only when it is whole, in its shortest form and a legal code point. Strict
 * callers give up at the first refusal; tolerant ones move on a single byte and try again. Cutting
 * a prefix looks at lead bytes alone.
 */
#include "files/utf8.h"

#include <cstdint>
#include <cstring>

namespace vantel::files {
// Zero marks a byte that cannot start a sequence: a continuation byte, 0xC0 and 0xC1 (overlong
// forms only), or 0xF5 and up (past 0x10FFFF).
int utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

namespace {

// The scalar value of the sequence at `i`, and its length; 0 when no valid
// sequence starts there (a stray or cut byte, an overlong form, a surrogate,
// a value past the last code point).
int decode_one(std::string_view bytes, std::size_t i, char32_t& cp) {
  auto lead = static_cast<unsigned char>(bytes[i]);
  int len = utf8_sequence_length(lead);
  if (len == 0 || i + static_cast<std::size_t>(len) > bytes.size()) return 0;
  // The shifted mask strips the length bits from the lead. For E2 82 AC it is 0x0F, leaving 2; the
  // loop then makes 0x82 and finally 0x20AC.
  cp = len == 1 ? lead : lead & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Two-byte overlongs are excluded by the lead bytes already.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

}  // namespace

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is always room enough.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    int len = decode_one(bytes, i, cp);
    if (len == 0) return std::nullopt;
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: the common case of source and prose.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, bytes.data() + i, 8);
      // A set top bit in any of the eight bytes leaves the block to the slower path below, which
      // returns here after one character.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    int len = decode_one(bytes, i, cp);
    if (len == 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    int len = decode_one(bytes, i, cp);
    if (len == 0) {
      // Bad bytes vanish without a replacement. Skipping just one keeps a good character behind a
      // cut sequence: E2 82 41 still yields "A".
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// The value alone picks the length; the caller must pass a code point no higher than 0x10FFFF,
// since four bytes is the longest form written.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  while (i < text.size() && count > 0) {
    int len = utf8_sequence_length(static_cast<unsigned char>(text[i]));
    // A stray byte counts as one character, which also keeps the loop advancing.
    i += len == 0 ? 1 : static_cast<std::size_t>(len);
    --count;
  }
  // A sequence cut off by the end carries `i` past it: a lone E2 gives 3 for a size of 1.
  return text.substr(0, i < text.size() ? i : text.size());
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    int n = utf8_sequence_length(static_cast<unsigned char>(bytes[i]));
    if (n > 0 && i + n <= bytes.size() && decode_utf8(bytes.substr(i, n))) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      // U+FFFD stands in for each refused byte, not each broken sequence, so the result can be
      // three times as long as the input.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace vantel::files
