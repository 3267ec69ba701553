/*
 * Escapes and unescapes URL bytes and repairs UTF-8. Encoding looks each byte up in a mask table
 * shared by all the sets, while decoding yields raw bytes that may not be text. One sequence
 * checker serves both the validity test and the replacing decoder, so the two agree on what is
 * invalid. Form names run through both halves, unescaping first and repair second.
 */
#include "util/percent_encode.h"

#include <array>
#include <cstring>

namespace vantel::url {
namespace {

constexpr uint8_t bit(EncodeSet s) { return detail::encode_set_bit(s); }
constexpr const std::array<uint8_t, 256>& kSets = detail::kEncodeSets;
constexpr char kHex[] = "0123456789ABCDEF";

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

}  // namespace

// The set decides whether existing escapes survive: "%" is in the component and form sets alone,
// so "%20" becomes "%2520" there and stays "%20" under the others. `bytes` must not view `out`,
// which may reallocate while it grows.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
  const uint8_t mask = bit(set);
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    // Copy the run of bytes that stay as they are in one go.
    const char* run = p;
    while (p < end && !(kSets[static_cast<unsigned char>(*p)] & mask)) ++p;
    out.append(run, static_cast<size_t>(p - run));
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    const char esc[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(esc, 3);
  }
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  percent_encode_append(out, bytes, set);
  return out;
}

// A single pass whose output is not scanned again: "%2541" gives "%41", not "A".
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = hex_digit_value(input[i + 1]);
      const int lo = hex_digit_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

// Length of the valid UTF-8 sequence starting at bytes[i], or 0 when the
// bytes there do not start one. Follows the decoder of the Encoding
// standard: overlong forms, surrogates and values past U+10FFFF are invalid.
static size_t valid_sequence_length(std::string_view bytes, size_t i, size_t* bad_prefix) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  *bad_prefix = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  // These bounds hold for the second byte alone. Narrowing them after E0, ED, F0 and F4 rejects
  // overlong forms, surrogates and values past U+10FFFF without computing the code point.
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= bytes.size()) {
      *bad_prefix = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    // E2 82 41 stops here at k = 2, so the caller replaces two bytes with one U+FFFD and still
    // reads the "A".
    if (b < lower || b > upper) {
      *bad_prefix = k;  // the offending byte starts the next attempt
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return need + 1;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  // Addresses are nearly always ASCII: skip eight ASCII bytes at a time.
  while (i + 8 <= bytes.size()) {
    uint64_t word;
    // memcpy because the text may not be aligned for a 64-bit load.
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad;
    const size_t n = valid_sequence_length(bytes, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_replace_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad;
    const size_t n = valid_sequence_length(bytes, i, &bad);
    if (n == 0) {
      append_replacement(out);
      // `bad` is at least 1, so the loop always advances.
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string form_urlencoded_decode_name(std::string_view name) {
  std::string spaced(name);
  // Must come before the unescaping, or a "+" written as %2B would turn into a space too.
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return utf8_replace_invalid(percent_decode(spaced));
}

}  // namespace vantel::url
