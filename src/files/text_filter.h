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

class TextMatcher {
 public:
  explicit TextMatcher(TextFilter filter);
  bool matches(const std::uint8_t* text, std::size_t size) const;

 private:
  bool folded_matches(const std::uint8_t* text, std::size_t size) const;
  std::vector<std::string> needles_;  // folded when case is ignored
  bool ignore_case_ = false;
  bool everything_ = false;
  std::size_t longest_ = 0;
};

// The full case folding of UTF-8 `text`, code point by code point; bytes
// that are not UTF-8 are kept as they are.
std::string fold_case(std::string_view text);

}  // namespace vantel::files
