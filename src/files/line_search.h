// The lines of a text file a search shows, found where the file is: only
// those lines, not the file, then go to the page. Two kinds of search:
// - a literal, where the answer is final: the lines that hold the text
//   exactly, or, with case ignored, whose lower-cased form holds the text's
//   lower-cased form (the page's own rule: lower-casing by the Unicode
//   default mappings, each line on its own);
// - candidates for a regular expression that the page matches line by line:
//   the lines holding one of the texts every match must contain. A match
//   lies inside its line, so a line without any of them cannot match.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/text_filter.h"

namespace vantel::files {

class LiteralLines {
 public:
  LiteralLines(std::string text, bool ignore_case);
  // Appends the matching lines of `text`, at most `max`.
  void find(const std::uint8_t* text, std::size_t size, std::size_t max, std::vector<LineSpan>& out) const;

 private:
  bool lower_holds(const std::uint8_t* line, std::size_t size) const;
  TextMatcher candidates_;
  bool ignore_case_;
  std::u16string lower_;       // the text lower-cased, when case is ignored
  bool lower_is_fold_ = true;  // whether lower-casing and folding agree on it
};

// How many bytes of valid UTF-8 `line` hold its first `units` UTF-16 code
// units; a character that `units` cuts in two is kept whole, so the page's
// own cut of the decoded text gives what a cut of the whole line would.
std::size_t utf16_prefix_bytes(const std::uint8_t* line, std::size_t size, std::size_t units);

}  // namespace vantel::files
