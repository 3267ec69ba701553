// The path header of a raw-body folder write on arbitrary values: never
// crashes; what it accepts is UTF-8 (the strict decoder's), and a value the
// page encodes from that path (every byte outside the unreserved set as
// %XX) decodes to the same path. A value with no "%" is taken as it is.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "files/utf8.h"
#include "folder_cmds/write_headers.h"

namespace {

std::string encode_every_byte(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  auto path = vantel::folder_cmds::decode_path_header(value);
  if (value.find('%') == std::string_view::npos)
    FUZZ_CHECK(path.has_value() == vantel::files::decode_utf8(value).has_value());
  if (!path) return 0;
  FUZZ_CHECK(vantel::files::decode_utf8(*path).has_value());
  if (value.find('%') == std::string_view::npos) FUZZ_CHECK(*path == value);
  auto again = vantel::folder_cmds::decode_path_header(encode_every_byte(*path));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *path);
  return 0;
}
