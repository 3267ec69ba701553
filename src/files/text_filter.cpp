#include "files/text_filter.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace vantel::files {
namespace {

// The folded UTF-8 of every code point of the Basic Multilingual Plane,
// built once: a search folds every byte of every file it filters, so a
// code point costs one table look-up instead of a call into ICU.
struct FoldTable {
  std::array<std::uint32_t, 0x10000> at{};  // offset << 8 | length into pool
  std::string pool;
};

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  std::int32_t n = 0;
  UBool bad = false;
  U8_APPEND(buf, n, 4, c, bad);
  if (!bad) out.append(buf, static_cast<std::size_t>(n));
}

// Full folding (U_FOLD_CASE_DEFAULT: "ß" to "ss", "İ" to "i̇") of one code point, as UTF-8.
std::string fold_code_point(UChar32 c) {
  UChar in[2];
  std::int32_t n = 0;
  U16_APPEND_UNSAFE(in, n, c);
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t len = u_strFoldCase(out, 8, in, n, U_FOLD_CASE_DEFAULT, &status);
  std::string utf8;
  if (U_FAILURE(status) || len > 8) {
    append_utf8(utf8, c);
    return utf8;
  }
  for (std::int32_t i = 0; i < len;) {
    UChar32 d;
    U16_NEXT(out, i, len, d);
    append_utf8(utf8, d);
  }
  return utf8;
}

const FoldTable& fold_table() {
  static FoldTable table;
  static std::once_flag once;
  std::call_once(once, [] {
    table.pool.reserve(0x30000);
    for (UChar32 c = 0; c < 0x10000; ++c) {
      if (U_IS_SURROGATE(c)) continue;
      std::string f =
          c < 0x80 ? std::string(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c)) : fold_code_point(c);
      table.at[static_cast<std::size_t>(c)] = static_cast<std::uint32_t>(table.pool.size() << 8 | f.size());
      table.pool += f;
    }
  });
  return table;
}

constexpr std::array<char, 128> kAsciiLower = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c) t[static_cast<std::size_t>(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}();

// Folds `text` from `i` on into `out` until `out` holds at least `want`
// bytes or the text ends; returns where it stopped (always on a code point
// boundary, so pieces folded one after another fold the whole text).
std::size_t fold_into(const std::uint8_t* text, std::size_t size, std::size_t i, std::string& out, std::size_t want) {
  const FoldTable& t = fold_table();
  while (i < size && out.size() < want) {
    // Runs of ASCII, the bulk of most texts, go through the small table.
    std::size_t run = i;
    const std::size_t room = want - out.size();
    const std::size_t run_end = room >= size - i ? size : i + room;
    while (run < run_end && text[run] < 0x80) ++run;
    if (run > i) {
      std::size_t at = out.size();
      out.resize(at + (run - i));
      char* dst = out.data() + at;
      for (std::size_t k = i; k < run; ++k) *dst++ = kAsciiLower[text[k]];
      i = run;
      continue;
    }
    if (i >= size || text[i] < 0x80) continue;
    std::int32_t pos = static_cast<std::int32_t>(i);
    const std::int32_t len = static_cast<std::int32_t>(std::min<std::size_t>(size, i + 4));
    UChar32 c;
    U8_NEXT(text, pos, len, c);
    if (c < 0) {
      out.push_back(static_cast<char>(text[i]));
      i += 1;
      continue;
    }
    if (c < 0x10000) {
      std::uint32_t e = t.at[static_cast<std::size_t>(c)];
      out.append(t.pool, e >> 8, e & 0xFF);
    } else {
      out += fold_code_point(c);
    }
    i = static_cast<std::size_t>(pos);
  }
  return i;
}

constexpr std::size_t kFoldPiece = 64 * 1024;

}  // namespace

std::string fold_case(std::string_view text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  fold_into(bytes, text.size(), 0, out, static_cast<std::size_t>(-1));
  return out;
}

TextMatcher::TextMatcher(TextFilter filter) : ignore_case_(filter.ignore_case) {
  for (auto& n : filter.any_of) {
    if (n.empty()) everything_ = true;
    std::string s = ignore_case_ ? fold_case(n) : std::move(n);
    longest_ = std::max(longest_, s.size());
    needles_.push_back(std::move(s));
  }
  if (needles_.empty()) everything_ = true;
}

bool TextMatcher::matches(const std::uint8_t* text, std::size_t size) const {
  if (everything_) return true;
  if (ignore_case_) return folded_matches(text, size);
  for (const auto& n : needles_)
    if (::memmem(text, size, n.data(), n.size()) != nullptr) return true;
  return false;
}

// Folds the text piece by piece, so a file of any size needs one piece of
// memory; each piece keeps the last bytes of the one before it, so a text
// that spans two pieces is still found.
bool TextMatcher::folded_matches(const std::uint8_t* text, std::size_t size) const {
  thread_local std::string piece;
  piece.clear();
  std::size_t i = 0;
  const std::size_t keep = longest_ - 1;
  while (true) {
    i = fold_into(text, size, i, piece, kFoldPiece + keep);
    for (const auto& n : needles_)
      if (::memmem(piece.data(), piece.size(), n.data(), n.size()) != nullptr) return true;
    if (i >= size) return false;
    if (piece.size() > keep) piece.erase(0, piece.size() - keep);
  }
}

}  // namespace vantel::files
