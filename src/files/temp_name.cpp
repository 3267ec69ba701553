/*
 * Builds a dot-prefixed temporary name in which only the part taken from the target gives way when
 * space is short.
 */
#include "files/temp_name.h"

#include "files/limits.h"
#include "files/utf8.h"

namespace vantel::files {

std::string temp_name(std::string_view target, std::string_view hex) {
  static constexpr std::string_view kMiddle = ".vantel-";
  static constexpr std::string_view kEnd = ".tmp";
  // With 32 hex digits this is 1 + 8 + 32 + 4 = 45, the bytes no shortening can win back.
  const std::size_t fixed = 1 + kMiddle.size() + hex.size() + kEnd.size();
  std::string_view prefix = utf8_prefix(target, 80);
  while (fixed + prefix.size() > kMaxNameBytes && !prefix.empty()) {
    // Drop the last character, continuation bytes included.
    std::size_t cut = prefix.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(prefix[cut]) & 0xC0) == 0x80) --cut;
    prefix = prefix.substr(0, cut);
  }
  std::string out = ".";
  out += prefix;
  out += kMiddle;
  out += hex;
  out += kEnd;
  return out;
}

}  // namespace vantel::files
