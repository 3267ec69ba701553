// Which files a search can pass over without sending their bytes to the
// page: those that cannot hold any text the search needs. The page makes the
// final match with its own engine; this only has to keep every file that
// might match, and let as few others through as it can.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/find_bytes.h"

namespace vantel::files {

struct TextFilter {
  // A file passes when its bytes hold at least one of these texts (UTF-8).
  // An empty list, or an empty text in it, lets every file pass.
  std::vector<std::string> any_of;
  // Compared under Unicode full case folding: "ŁÓDŹ" is found in "łódź" and
  // "STRASSE" in "Straße". Folding is coarser than lower-casing, so every
  // text the page's lower-cased comparison would find is kept.
  bool ignore_case = false;
};

// One line of a text: its number (from 1) and its bytes, without the
// line break ("\n"; a "\r" before it stays part of the line).
struct LineSpan {
  std::uint32_t number = 0;
  std::size_t start = 0;
  std::size_t length = 0;
};

class TextMatcher {
 public:
  explicit TextMatcher(TextFilter filter);
  bool matches(const std::uint8_t* text, std::size_t size) const;
  // Appends the lines of `text` that hold one of the texts (under folding
  // when case is ignored), in order and each once, at most `max` of them;
  // answers how many it appended. A text with a line break is in no line.
  std::size_t lines_with(const std::uint8_t* text, std::size_t size, std::size_t max, std::vector<LineSpan>& out) const;

 private:
  bool folded_matches(const std::uint8_t* text, std::size_t size) const;
  std::size_t folded_lines(const std::uint8_t* text, std::size_t size, std::size_t max,
                           std::vector<LineSpan>& out) const;
  const std::uint8_t* earliest(const std::uint8_t* from, const std::uint8_t* end,
                               std::vector<const std::uint8_t*>& next) const;
  std::vector<ByteFinder> finders_;  // of the folded texts when case is ignored
  bool ignore_case_ = false;
  bool everything_ = false;
  std::size_t longest_ = 0;
};

// The full case folding of UTF-8 `text`, code point by code point; bytes
// that are not UTF-8 are kept as they are.
std::string fold_case(std::string_view text);

// How many of the bytes from `from` to `to` are line breaks.
std::uint32_t count_newlines(const std::uint8_t* from, const std::uint8_t* to);

}  // namespace vantel::files
