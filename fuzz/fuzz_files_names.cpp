// check_name on arbitrary bytes: never crashes, and whatever it accepts is
// a name the rest of the folder code can use as is.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/name_rules.h"
#include "files/temp_name.h"
#include "files/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  auto r = vantel::files::check_name(name);
  if (!r) {
    if (r.error().kind != vantel::files::ErrorKind::type_error) std::abort();
    return 0;
  }
  if (name.empty() || name.size() > 255 || name == "." || name == "..") std::abort();
  auto chars = vantel::files::decode_utf8(name);
  if (!chars) std::abort();
  for (char32_t c : *chars)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'/' || c == U'\\' || c == U':' || c == U'|') std::abort();
  if (chars->back() == U'.' || chars->back() == U' ') std::abort();
  // Its temporary write name must itself be a valid file name.
  std::string tmp = vantel::files::temp_name(name, "0123456789abcdef0123456789abcdef");
  if (tmp.size() > 255 || !vantel::files::decode_utf8(tmp)) std::abort();
  return 0;
}
