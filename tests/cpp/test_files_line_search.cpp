// The lines a search shows must be exactly those the page's own rule picks:
// split at "\n", and a line holds the text (case ignored: its lower-cased
// form holds the text's lower-cased form), found natively on whole files
// that are folded and scanned in 64 KB pieces.
#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

#include "files/line_search.h"
#include "files/read_many.h"
#include "files_temp_tree.h"

using namespace vantel::files;

namespace {

std::u16string utf16(const std::string& s) {
  std::u16string out(s.size() + 1, u'\0');
  std::int32_t n = 0;
  UErrorCode st = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()), &n, s.data(),
                static_cast<std::int32_t>(s.size()), &st);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::u16string lower(const std::u16string& s) {
  std::u16string out(s.size() * 3 + 8, u'\0');
  UErrorCode st = U_ZERO_ERROR;
  std::int32_t n = u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()),
                                reinterpret_cast<const UChar*>(s.data()), static_cast<std::int32_t>(s.size()), "", &st);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The page's rule, line by line: "number:line" for each line shown.
std::vector<std::string> expected(const std::string& text, const std::string& needle, bool ignore_case) {
  std::vector<std::string> out;
  if (needle.find('\n') != std::string::npos) return out;
  std::size_t at = 0;
  for (std::uint32_t n = 1;; ++n) {
    const std::size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    const bool hit = ignore_case ? lower(utf16(line)).find(lower(utf16(needle))) != std::u16string::npos
                                 : line.find(needle) != std::string::npos;
    if (hit) out.push_back(std::to_string(n) + ":" + line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

std::vector<std::string> found(const std::string& text, const std::string& needle, bool ignore_case,
                               std::size_t max = SIZE_MAX) {
  LiteralLines search(needle, ignore_case);
  std::vector<LineSpan> spans;
  search.find(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), max, spans);
  std::vector<std::string> out;
  for (const auto& s : spans) out.push_back(std::to_string(s.number) + ":" + text.substr(s.start, s.length));
  return out;
}

}  // namespace

TEST(LineSearch, Cases) {
  struct Case {
    std::string text, needle;
    bool ignore_case;
    std::vector<std::string> lines;
  } cases[] = {
      {"ala\nma kota\nkot ma ale", "ma", false, {"2:ma kota", "3:kot ma ale"}},
      {"ma ma ma\nma", "ma", false, {"1:ma ma ma", "2:ma"}},
      {"a\r\nkot\r\n", "kot", false, {"2:kot\r"}},
      {"Zażółć\nZAŻÓŁĆ GĘŚLĄ\nzazolc", "zażółć", true, {"1:Zażółć", "2:ZAŻÓŁĆ GĘŚLĄ"}},
      {"ŁÓDŹ\nLodz", "łódź", true, {"1:ŁÓDŹ"}},
      // Lower-casing keeps "ß", so it is not "ss", though folding makes it so.
      {"Straße\nSTRASSE", "strasse", true, {"2:STRASSE"}},
      {"Straße\nSTRASSE", "STRAßE", true, {"1:Straße"}},
      // "İ" lower-cases to "i" and a combining dot.
      {"İstanbul\nistanbul", "i̇stanbul", true, {"1:İstanbul"}},
      {"İstanbul\nistanbul", "istanbul", true, {"2:istanbul"}},
      {"İ\nx", "I", true, {"1:İ"}},
      // A final sigma lower-cases to "ς".
      {"ΟΔΟΣ\nΟΔΟΣΑ", "οδος", true, {"1:ΟΔΟΣ"}},
      {"the Kelvin sign: \u212A", "k", true, {"1:the Kelvin sign: \u212A"}},
      {"a\nb", "a\nb", false, {}},
      {"a\nb", "A\nB", true, {}},
      {"", "x", false, {}},
      {"x\n", "x", false, {"1:x"}},
      {"\xEF\xBB\xBFstart", "\xEF\xBB\xBFst", false, {"1:\xEF\xBB\xBFstart"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(found(c.text, c.needle, c.ignore_case), c.lines) << c.text << " / " << c.needle;
    EXPECT_EQ(expected(c.text, c.needle, c.ignore_case), c.lines) << "model: " << c.text;
  }
}

// Lines met at and across the seams of the 64 KB pieces folding goes by,
// and a cap on how many are shown, against the page's rule.
TEST(LineSearch, AgreesWithThePageRuleOnLongTexts) {
  const char* alphabet[] = {"a", "b", "K", "\n", "\r\n", "ż", "Ż", "ß", "SS", "İ", "i", "Σ", "σ", "ς", " ", "ab", "AB"};
  std::mt19937 rng(25);
  for (int round = 0; round < 60; ++round) {
    std::string text;
    const std::size_t size = round % 3 == 0 ? 70000 + rng() % 70000 : 1 + rng() % 400;
    while (text.size() < size) {
      // Long runs without a break put lines across the seams.
      if (rng() % 50 == 0) text += std::string(rng() % 9000, 'x');
      text += alphabet[rng() % std::size(alphabet)];
    }
    for (const char* needle : {"ab", "Żż", "ss", "i", "σς", "xa", "b\r", "kK"}) {
      for (bool ic : {false, true}) {
        auto want = expected(text, needle, ic);
        ASSERT_EQ(found(text, needle, ic), want) << round << " " << needle << " " << ic;
        if (want.size() > 2) {
          want.resize(2);
          ASSERT_EQ(found(text, needle, ic, 2), want) << round << " " << needle;
        }
      }
    }
  }
}

TEST(LineSearch, Utf16Cut) {
  struct Case {
    std::string line;
    std::size_t units, bytes;
  } cases[] = {
      {"abc", 2, 2}, {"abc", 5, 3}, {"żółw", 2, 4}, {"a😀b", 2, 5}, {"a😀b", 3, 5}, {"a😀b", 4, 6}, {"", 3, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf16_prefix_bytes(reinterpret_cast<const std::uint8_t*>(c.line.data()), c.line.size(), c.units), c.bytes)
        << c.line << " " << c.units;
}

// Through the batched read: only the lines of text files cross; a binary
// file, an empty one and one without the text answer `lacks`.
TEST(LineSearch, BatchAnswersLines) {
  TempTree t;
  t.file("root/a.txt", "jeden\nZielony kangur\nzielony\n");
  t.file("root/zero.txt", std::string("zielony\0kangur", 14));
  t.file("root/bad.txt", "zielony \xFF\xFE\n");
  t.file("root/late.txt", std::string(9000, 'x') + "\nzielony \xC3\n");
  t.file("root/empty.txt", "");
  t.file("root/none.txt", "nic tu nie ma");
  const std::string root = t.at("root").string();
  std::vector<ReadRequest> reqs;
  for (const char* p : {"a.txt", "zero.txt", "bad.txt", "late.txt", "empty.txt", "none.txt", "missing.txt"})
    reqs.push_back({p, std::nullopt});
  ReadOptions o;
  o.binary_probe = 8000;
  o.must_contain = TextFilter{{"ZIELONY"}, true};
  o.lines = LineSearch{LineMode::literal, 10, 8};
  auto b = read_many(root, reqs, o);
  ASSERT_EQ(b.answers[0].state, ReadState::lines);
  const auto& lines = b.answers[0].lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].number, 2u);
  EXPECT_EQ(std::string(b.bytes.begin() + lines[0].start, b.bytes.begin() + lines[0].start + lines[0].length),
            "Zielony ");
  EXPECT_EQ(lines[1].number, 3u);
  EXPECT_EQ(b.answers[0].length, 8u + 7u);
  for (std::size_t k = 1; k <= 5; ++k) EXPECT_EQ(b.answers[k].state, ReadState::lacks) << k;
  EXPECT_EQ(b.answers[6].state, ReadState::failed);
  EXPECT_EQ(b.bytes.size(), 15u);

  // Candidates for an expression: whole lines holding one of the texts.
  o.must_contain = TextFilter{{"jeden", "kangur"}, false};
  o.lines = LineSearch{LineMode::candidates, 0, 0};
  b = read_many(root, {{"a.txt", std::nullopt}}, o);
  ASSERT_EQ(b.answers[0].state, ReadState::lines);
  ASSERT_EQ(b.answers[0].lines.size(), 2u);
  EXPECT_EQ(b.answers[0].lines[1].number, 2u);
  EXPECT_EQ(std::string(b.bytes.begin() + b.answers[0].lines[1].start, b.bytes.end()), "Zielony kangur");
}

// A large batch is searched on several threads; the answers still come in
// request order, each pointing at its own lines.
TEST(LineSearch, LargeBatchesKeepTheirOrder) {
  TempTree t;
  std::vector<ReadRequest> reqs;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    t.file("root/" + name, i % 3 == 0 ? "x\nzielony " + std::to_string(i) + "\n" : "nic\n");
    reqs.push_back({name, std::nullopt});
  }
  ReadOptions o;
  o.binary_probe = 8000;
  o.must_contain = TextFilter{{"zielony"}, false};
  o.lines = LineSearch{LineMode::literal, 10, 300};
  const auto b = read_many(t.at("root").string(), reqs, o);
  ASSERT_EQ(b.answers.size(), reqs.size());
  std::size_t at = 0;
  for (int i = 0; i < 300; ++i) {
    const auto& a = b.answers[static_cast<std::size_t>(i)];
    if (i % 3 != 0) {
      EXPECT_EQ(a.state, ReadState::lacks) << i;
      continue;
    }
    ASSERT_EQ(a.state, ReadState::lines) << i;
    ASSERT_EQ(a.lines.size(), 1u);
    EXPECT_EQ(a.offset, at);
    EXPECT_EQ(a.lines[0].number, 2u);
    EXPECT_EQ(std::string(b.bytes.begin() + a.lines[0].start, b.bytes.begin() + a.lines[0].start + a.lines[0].length),
              "zielony " + std::to_string(i));
    at += a.length;
  }
  EXPECT_EQ(at, b.bytes.size());
}
