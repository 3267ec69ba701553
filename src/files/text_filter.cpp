#include "files/text_filter.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Lower-cases `n` ASCII bytes from `src` into `dst`.
void lower_ascii(const std::uint8_t* src, std::size_t n, char* dst) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i below_a = _mm_set1_epi8('A' - 1);
  const __m128i above_z = _mm_set1_epi8('Z' + 1);
  const __m128i bit = _mm_set1_epi8(0x20);
  for (; k + 16 <= n; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(x, below_a), _mm_cmplt_epi8(x, above_z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_or_si128(x, _mm_and_si128(upper, bit)));
  }
#endif
  for (; k < n; ++k) dst[k] = kAsciiLower[src[k]];
}

// How many bytes from `p` on, at most `n`, are ASCII.
std::size_t ascii_run(const std::uint8_t* p, std::size_t n) {
  std::size_t k = 0;
#if defined(__SSE2__)
  for (; k + 16 <= n; k += 16) {
    const auto high =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k))));
    if (high != 0) return k + static_cast<std::size_t>(__builtin_ctz(high));
  }
#endif
  while (k < n && p[k] < 0x80) ++k;
  return k;
}

// The folded UTF-8 of one code point is at most this long.
constexpr std::size_t kFoldSlack = 32;

}  // namespace

// Folds `text` from `i` on into `out` (after its first `len` bytes) until
// it holds at least `want` bytes or the text ends; returns where it stopped
// (always on a code point boundary, so pieces folded one after another fold
// the whole text). `out` must have room for `want + kFoldSlack` bytes.
std::size_t fold_into(const std::uint8_t* text, std::size_t size, std::size_t i, char* out, std::size_t& len,
                      std::size_t want) {
  const FoldTable& t = fold_table();
  while (i < size && len < want) {
    // Runs of ASCII, the bulk of most texts, are lower-cased in blocks.
    const std::size_t room = want - len;
    const std::size_t run = ascii_run(text + i, std::min(room, size - i));
    if (run > 0) {
      lower_ascii(text + i, run, out + len);
      len += run;
      i += run;
      continue;
    }
    std::int32_t pos = static_cast<std::int32_t>(i);
    const std::int32_t end = static_cast<std::int32_t>(std::min<std::size_t>(size, i + 4));
    UChar32 c;
    U8_NEXT(text, pos, end, c);
    if (c < 0) {
      out[len++] = static_cast<char>(text[i]);
      i += 1;
      continue;
    }
    if (c < 0x10000) {
      std::uint32_t e = t.at[static_cast<std::size_t>(c)];
      std::memcpy(out + len, t.pool.data() + (e >> 8), e & 0xFF);
      len += e & 0xFF;
    } else {
      std::string f = fold_code_point(c);
      std::memcpy(out + len, f.data(), f.size());
      len += f.size();
    }
    i = static_cast<std::size_t>(pos);
  }
  return i;
}

namespace {
constexpr std::size_t kFoldPiece = 64 * 1024;
}  // namespace

std::string fold_case(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::string out;
  std::size_t len = 0;
  for (std::size_t i = 0; i < text.size();) {
    out.resize(len + kFoldPiece + kFoldSlack);
    i = fold_into(bytes, text.size(), i, out.data(), len, len + kFoldPiece);
  }
  out.resize(len);
  return out;
}

TextMatcher::TextMatcher(TextFilter filter) : ignore_case_(filter.ignore_case) {
  for (auto& n : filter.any_of) {
    if (n.empty()) everything_ = true;
    std::string s = ignore_case_ ? fold_case(n) : std::move(n);
    longest_ = std::max(longest_, s.size());
    finders_.emplace_back(std::move(s));
  }
  if (finders_.empty()) everything_ = true;
}

bool TextMatcher::matches(const std::uint8_t* text, std::size_t size) const {
  if (everything_) return true;
  if (ignore_case_) return folded_matches(text, size);
  for (const auto& f : finders_)
    if (f.find(text, text + size) != nullptr) return true;
  return false;
}

// Folds the text piece by piece, so a file of any size needs one piece of
// memory; each piece keeps the last bytes of the one before it, so a text
// that spans two pieces is still found.
bool TextMatcher::folded_matches(const std::uint8_t* text, std::size_t size) const {
  thread_local std::string piece;
  piece.resize(kFoldPiece + longest_ + kFoldSlack);
  const auto* p = reinterpret_cast<const std::uint8_t*>(piece.data());
  std::size_t len = 0;
  std::size_t i = 0;
  const std::size_t keep = longest_ - 1;
  while (true) {
    i = fold_into(text, size, i, piece.data(), len, kFoldPiece + keep);
    for (const auto& f : finders_)
      if (f.find(p, p + len) != nullptr) return true;
    if (i >= size) return false;
    if (len > keep) {
      std::memmove(piece.data(), piece.data() + len - keep, keep);
      len = keep;
    }
  }
}

// The earliest place at or after `from` where one of the finders' texts
// starts, or nullptr. `next` holds each finder's last answer, reused while it
// lies ahead of `from`, so a text that is nowhere is scanned for once.
const std::uint8_t* TextMatcher::earliest(const std::uint8_t* from, const std::uint8_t* end,
                                          std::vector<const std::uint8_t*>& next) const {
  const std::uint8_t* best = nullptr;
  for (std::size_t k = 0; k < finders_.size(); ++k) {
    // No line holds a line break.
    if (finders_[k].needle().find('\n') != std::string::npos) continue;
    if (next[k] != end && next[k] < from) {
      const auto* at = finders_[k].find(from, end);
      next[k] = at ? at : end;
    }
    if (next[k] != end && (!best || next[k] < best)) best = next[k];
  }
  return best;
}

std::size_t TextMatcher::lines_with(const std::uint8_t* text, std::size_t size, std::size_t max,
                                    std::vector<LineSpan>& out) const {
  const std::size_t before = out.size();
  const std::uint8_t* end = text + size;
  if (everything_) {
    // Every line holds the empty text, an empty last line too.
    std::uint32_t n = 1;
    for (const std::uint8_t* at = text; out.size() - before < max; ++n) {
      const auto* nl = static_cast<const std::uint8_t*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      out.push_back({n, static_cast<std::size_t>(at - text), static_cast<std::size_t>((nl ? nl : end) - at)});
      if (!nl) break;
      at = nl + 1;
    }
    return out.size() - before;
  }
  if (ignore_case_) return folded_lines(text, size, max, out);
  std::vector<const std::uint8_t*> next(finders_.size(), nullptr);
  std::uint32_t line = 1;
  const std::uint8_t* counted = text;  // newlines before here are in `line`
  for (const std::uint8_t* from = text; from < end && out.size() - before < max;) {
    const std::uint8_t* at = earliest(from, end, next);
    if (!at) break;
    line += count_newlines(counted, at);
    counted = at;
    const std::uint8_t* start = at;
    while (start > text && start[-1] != '\n') --start;
    const auto* nl = static_cast<const std::uint8_t*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    const std::uint8_t* stop = nl ? nl : end;
    out.push_back({line, static_cast<std::size_t>(start - text), static_cast<std::size_t>(stop - start)});
    if (!nl) break;
    from = nl + 1;
  }
  return out.size() - before;
}

// The same over the folded text. Folding neither makes nor removes a line
// break, so line n of the folded text is the folding of line n of the text:
// lines are numbered on the folded pieces and found again in the text.
std::size_t TextMatcher::folded_lines(const std::uint8_t* text, std::size_t size, std::size_t max,
                                      std::vector<LineSpan>& out) const {
  thread_local std::string piece;
  piece.resize(kFoldPiece + longest_ + kFoldSlack);
  const auto* p = reinterpret_cast<const std::uint8_t*>(piece.data());
  std::vector<std::uint32_t> numbers;
  std::vector<const std::uint8_t*> next;
  std::size_t len = 0;
  std::size_t i = 0;
  const std::size_t keep = longest_ - 1;
  std::uint32_t line = 1;
  std::size_t counted = 0;   // newlines of the piece before here are in `line`
  std::size_t from = 0;      // where the piece is searched next
  bool in_hit_line = false;  // the line of the last hit goes on past the piece
  while (numbers.size() < max) {
    i = fold_into(text, size, i, piece.data(), len, kFoldPiece + keep);
    const std::uint8_t* end = p + len;
    if (in_hit_line) {
      const auto* nl = static_cast<const std::uint8_t*>(std::memchr(p + from, '\n', len - from));
      if (nl) {
        in_hit_line = false;
        from = static_cast<std::size_t>(nl - p) + 1;
      } else {
        from = len;
      }
    }
    next.assign(finders_.size(), nullptr);
    while (!in_hit_line && numbers.size() < max) {
      const std::uint8_t* at = earliest(p + from, end, next);
      if (!at) break;
      line += count_newlines(p + counted, at);
      counted = static_cast<std::size_t>(at - p);
      numbers.push_back(line);
      const auto* nl = static_cast<const std::uint8_t*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      if (!nl) {
        in_hit_line = true;
        from = len;
      } else {
        from = static_cast<std::size_t>(nl - p) + 1;
      }
    }
    if (i >= size) break;
    // Only the last `keep` bytes go on into the next piece; no text found
    // later can start before them unless it also ends in the next piece.
    const std::size_t cut = len > keep ? len - keep : 0;
    if (counted < cut) {
      line += count_newlines(p + counted, p + cut);
      counted = cut;
    }
    std::memmove(piece.data(), piece.data() + cut, len - cut);
    len -= cut;
    counted -= cut;
    // The carried bytes were searched for a break already; a text found
    // from `from` on must end in the new bytes, so it was not found before.
    from = in_hit_line ? len : (from > cut ? from - cut : 0);
  }
  // Each numbered line, found in the text.
  const std::size_t before = out.size();
  const std::uint8_t* at = text;
  const std::uint8_t* end = text + size;
  std::uint32_t n = 1;
  for (std::uint32_t want : numbers) {
    while (n < want) {
      at = static_cast<const std::uint8_t*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at))) + 1;
      ++n;
    }
    const auto* nl = static_cast<const std::uint8_t*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    out.push_back({n, static_cast<std::size_t>(at - text), static_cast<std::size_t>((nl ? nl : end) - at)});
  }
  return out.size() - before;
}

std::uint32_t count_newlines(const std::uint8_t* from, const std::uint8_t* to) {
  std::uint32_t n = 0;
#if defined(__SSE2__)
  // Each byte of `acc` counts the breaks in its column, for at most 255
  // blocks before the columns are summed.
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  while (from + 16 <= to) {
    __m128i acc = zero;
    for (int k = 0; k < 255 && from + 16 <= to; ++k, from += 16)
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), nl));
    total = _mm_add_epi64(total, _mm_sad_epu8(acc, zero));
  }
  n += static_cast<std::uint32_t>(_mm_cvtsi128_si64(total) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
#endif
  for (; from < to; ++from) n += *from == '\n';
  return n;
}

}  // namespace vantel::files
