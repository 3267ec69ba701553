#include "files/line_search.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace vantel::files {
namespace {

std::u16string utf16_of(const std::uint8_t* text, std::size_t size) {
  std::u16string out(size + 1, u'\0');
  std::int32_t n = 0;
  UErrorCode st = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()), &n,
                reinterpret_cast<const char*>(text), static_cast<std::int32_t>(size), &st);
  out.resize(U_SUCCESS(st) ? static_cast<std::size_t>(n) : 0);
  return out;
}

// The Unicode default lower-casing (no language's own rules; a final sigma
// becomes "ς"), as the page's engine lower-cases.
std::u16string lower_of(const std::u16string& s) {
  std::u16string out(s.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode st = U_ZERO_ERROR;
    std::int32_t n =
        u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()),
                     reinterpret_cast<const UChar*>(s.data()), static_cast<std::int32_t>(s.size()), "", &st);
    if (st == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    out.resize(U_SUCCESS(st) ? static_cast<std::size_t>(n) : 0);
    return out;
  }
  return s;
}

bool is_ascii(const std::uint8_t* p, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k)
    if (p[k] >= 0x80) return false;
  return true;
}

}  // namespace

LiteralLines::LiteralLines(std::string text, bool ignore_case)
    : candidates_(TextFilter{{text}, ignore_case}), ignore_case_(ignore_case) {
  if (!ignore_case_) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  lower_ = lower_of(utf16_of(bytes, text.size()));
  // On an ASCII line lower-casing is folding; it decides alone when the
  // text's own lower-casing is its folding too.
  const std::string folded = fold_case(text);
  lower_is_fold_ = utf16_of(reinterpret_cast<const std::uint8_t*>(folded.data()), folded.size()) == lower_;
}

bool LiteralLines::lower_holds(const std::uint8_t* line, std::size_t size) const {
  if (lower_is_fold_ && is_ascii(line, size)) return true;
  const std::u16string hay = lower_of(utf16_of(line, size));
  return hay.find(lower_) != std::u16string::npos;
}

void LiteralLines::find(const std::uint8_t* text, std::size_t size, std::size_t max, std::vector<LineSpan>& out) const {
  if (!ignore_case_) {
    candidates_.lines_with(text, size, max, out);
    return;
  }
  // Folding finds every line lower-casing would, and a few more: those are
  // judged by lower-casing itself. Candidates are taken in rounds until
  // `max` lines match or the text has no more.
  std::vector<LineSpan> found;
  std::size_t taken = 0;
  std::size_t at = 0;
  std::uint32_t base = 0;  // line number of the text before `at`
  while (taken < max && at <= size) {
    found.clear();
    const std::size_t asked = max - taken;
    if (candidates_.lines_with(text + at, size - at, asked, found) == 0) return;
    for (const auto& f : found) {
      if (!lower_holds(text + at + f.start, f.length)) continue;
      out.push_back({base + f.number, at + f.start, f.length});
      ++taken;
    }
    if (found.size() < asked) return;  // no candidate is left
    const LineSpan& last = found.back();
    const std::size_t next = at + last.start + last.length + 1;  // past its line break
    if (next > size) return;
    base += last.number;
    at = next;
  }
}

std::size_t utf16_prefix_bytes(const std::uint8_t* line, std::size_t size, std::size_t units) {
  std::size_t at = 0;
  std::size_t counted = 0;
  while (at < size && counted < units) {
    const std::uint8_t b = line[at];
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    counted += len == 4 ? 2 : 1;
    at = std::min(size, at + len);
  }
  return at;
}

}  // namespace vantel::files
