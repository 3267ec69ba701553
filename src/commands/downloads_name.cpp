#include "commands/downloads_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "files/utf8.h"

namespace vantel::downloads {
namespace {

// Control characters and the characters Windows forbids in file names; the
// same names are refused everywhere so a download behaves alike on every
// system.
bool removed_from_name(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|': return true;
    default: return false;
  }
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void trim_white_space(std::u32string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_white_space(s[b])) ++b;
  while (e > b && is_white_space(s[e - 1])) --e;
  s = s.substr(b, e - b);
}

// Anything there, a dangling link included, takes the name.
bool something_exists(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The longest prefix of UTF-8 text `s` that takes at most `max_bytes` bytes
// and does not split a character.
std::string_view utf8_byte_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

std::size_t name_byte_limit(const std::filesystem::path& folder) {
  long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : kDefaultNameBytes;
}

std::string clean_download_name(std::string_view suggested) {
  auto last_sep = suggested.find_last_of("/\\");
  if (last_sep != std::string_view::npos) suggested.remove_prefix(last_sep + 1);

  // The JSON layer hands us valid UTF-8; a stray invalid byte is dropped
  // rather than carried into a file name.
  std::u32string kept;
  for (char32_t c : files::decode_utf8_lossy(suggested))
    if (!removed_from_name(c)) kept.push_back(c);

  trim_white_space(kept);
  std::size_t dots = 0;
  while (dots < kept.size() && kept[dots] == U'.') ++dots;
  kept.erase(kept.begin(), kept.begin() + dots);
  trim_white_space(kept);
  if (kept.size() > kMaxNameChars) kept.resize(kMaxNameChars);

  if (kept.empty()) return std::string(kFallbackName);
  std::string out;
  for (char32_t c : kept) files::append_utf8(out, c);
  return out;
}

std::string numbered_download_name(std::string_view name, int number, std::size_t max_bytes) {
  auto dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  std::string suffix = number == 0 ? std::string() : " (" + std::to_string(number) + ")";
  if (stem.size() + suffix.size() + ext.size() > max_bytes) {
    std::size_t fixed = suffix.size() + ext.size();
    std::string_view cut = utf8_byte_prefix(stem, fixed < max_bytes ? max_bytes - fixed : 0);
    if (cut.empty()) {
      // The extension alone is too long: keep one character of the stem and
      // cut the extension instead.
      cut = files::utf8_prefix(stem, 1);
      std::size_t used = cut.size() + suffix.size();
      ext = utf8_byte_prefix(ext, used < max_bytes ? max_bytes - used : 0);
    }
    stem = cut;
  }
  return std::string(stem) + suffix + std::string(ext);
}

std::optional<FreeName> free_download_path(const std::filesystem::path& folder, std::string_view name, int from) {
  std::size_t limit = name_byte_limit(folder);
  for (int n = from; n <= kMaxNumberedVariant; ++n) {
    auto candidate = folder / numbered_download_name(name, n, limit);
    if (!something_exists(candidate)) return FreeName{candidate, n};
  }
  return std::nullopt;
}

}  // namespace vantel::downloads
