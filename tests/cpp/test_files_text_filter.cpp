// The search filter must never drop a file the page's own comparison would
// find, and should drop the others.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <map>
#include <string>
#include <vector>

#include "files/text_filter.h"

using namespace vantel::files;

namespace {

bool passes(const std::string& text, std::vector<std::string> any_of, bool ignore_case) {
  TextMatcher m(TextFilter{std::move(any_of), ignore_case});
  return m.matches(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::u16string utf16(UChar32 c) {
  std::u16string s(2, u'\0');
  std::int32_t n = 0;
  U16_APPEND_UNSAFE(s.data(), n, c);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

std::string utf8(const std::u16string& s) {
  std::string out(s.size() * 3 + 1, '\0');
  std::int32_t n = 0;
  UErrorCode st = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &n, reinterpret_cast<const UChar*>(s.data()),
              static_cast<std::int32_t>(s.size()), &st);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::u16string lower(const std::u16string& s) {
  UChar out[16];
  UErrorCode st = U_ZERO_ERROR;
  std::int32_t n =
      u_strToLower(out, 16, reinterpret_cast<const UChar*>(s.data()), static_cast<std::int32_t>(s.size()), "", &st);
  return std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<std::size_t>(n));
}

std::u16string upper(const std::u16string& s) {
  UChar out[16];
  UErrorCode st = U_ZERO_ERROR;
  std::int32_t n =
      u_strToUpper(out, 16, reinterpret_cast<const UChar*>(s.data()), static_cast<std::int32_t>(s.size()), "", &st);
  return std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<std::size_t>(n));
}

}  // namespace

TEST(TextFilter, Cases) {
  struct Case {
    std::string text;
    std::vector<std::string> any_of;
    bool ignore_case;
    bool expected;
  } cases[] = {
      {"przed Zażółć gęślą po", {"Zażółć"}, false, true},
      {"zażółć", {"Zażółć"}, false, false},
      {"ZAŻÓŁĆ GĘŚLĄ JAŹŃ", {"zażółć gęślą jaźń"}, true, true},
      {"Łódź", {"ŁÓDŹ"}, true, true},
      {"Lodz", {"łódź"}, true, false},
      {"Straße", {"STRASSE"}, true, true},
      {"İstanbul", {"i̇stanbul"}, true, true},
      {"ΟΔΟΣ", {"οδος"}, true, true},
      {"οδός", {"ΟΔΌΣ"}, true, true},
      {"abc", {"x", "y"}, false, false},
      {"abc", {"x", "bc"}, false, true},
      {"abc", {"X", "BC"}, true, true},
      {"abc", {}, false, true},
      {"abc", {"zz", ""}, true, true},
      // Bytes that are not UTF-8 are compared as they are.
      {std::string("a\xFF\xFE"
                   "B"),
       {std::string("\xFF\xFE"
                    "b")},
       true,
       true},
      {std::string("\xC5"), {"ł"}, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(passes(c.text, c.any_of, c.ignore_case), c.expected) << c.text << " / " << c.any_of.size();
}

// Files are folded piece by piece: a text across the seam of two pieces, or
// a multi-byte letter cut by it, is still found.
TEST(TextFilter, FindsTextAcrossPieces) {
  for (std::size_t pad : {65530u, 65533u, 65534u, 65535u, 65536u, 131070u}) {
    std::string text(pad, 'x');
    text += "ŻÓŁW w wodzie";
    EXPECT_TRUE(passes(text, {"żółw w"}, true)) << pad;
    EXPECT_FALSE(passes(text, {"żółw x"}, true)) << pad;
  }
}

// Whatever the page finds by lower-casing both sides, folding finds too:
// folding a lower-cased character gives the character's own folding.
TEST(TextFilter, FoldingIsCoarserThanLowerCasing) {
  int checked = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    auto s = utf16(c);
    ASSERT_EQ(fold_case(utf8(lower(s))), fold_case(utf8(s))) << std::hex << c;
    ++checked;
  }
  EXPECT_GT(checked, 1000000);
  EXPECT_EQ(fold_case("ς"), fold_case("σ"));
}

// A regular expression with the "i" flag compares characters by their
// single upper-case form (a character whose upper case is several, or
// would be ASCII for a non-ASCII one, stays itself). Characters equal that
// way fold alike, so a literal taken from such an expression may filter.
TEST(TextFilter, FoldingIsCoarserThanRegexCaseIgnoring) {
  auto canonical = [](char16_t u) {
    std::u16string s(1, u);
    if (U16_IS_SURROGATE(u)) return s;
    auto up = upper(s);
    if (up.size() != 1) return s;
    if (u >= 128 && up[0] < 128) return s;
    return up;
  };
  std::map<std::u16string, std::string> fold_of;
  for (UChar32 c = 0; c < 0x10000; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    auto key = canonical(static_cast<char16_t>(c));
    auto folded = fold_case(utf8(utf16(c)));
    auto [it, fresh] = fold_of.emplace(key, folded);
    if (!fresh) {
      ASSERT_EQ(it->second, folded) << std::hex << c;
    }
  }
}
