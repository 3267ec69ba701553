// Finding one text in many bytes fast: a search reads every byte of every
// file it looks at, so the scan, not the reading, sets its speed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantel::files {

class ByteFinder {
 public:
  explicit ByteFinder(std::string needle);
  // The first occurrence of the needle in [begin, end), or nullptr. An empty
  // needle is found at `begin`.
  const std::uint8_t* find(const std::uint8_t* begin, const std::uint8_t* end) const;
  const std::string& needle() const { return needle_; }

 private:
  std::string needle_;
  // Two positions of the needle whose bytes are rarely seen in text: a
  // place in the haystack is compared whole only where both agree.
  std::size_t first_ = 0;
  std::size_t second_ = 0;
};

}  // namespace vantel::files
