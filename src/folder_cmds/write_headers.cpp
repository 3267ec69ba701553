#include "folder_cmds/write_headers.h"

#include "files/utf8.h"
#include "util/percent_encode.h"

namespace vantel::folder_cmds {

std::optional<std::string> decode_path_header(std::string_view value) {
  // Unlike a URL, a header the page encoded itself has no business holding a
  // "%" that is not an escape: such a value is refused, not passed through.
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') continue;
    if (i + 2 >= value.size() || url::hex_digit_value(value[i + 1]) < 0 || url::hex_digit_value(value[i + 2]) < 0)
      return std::nullopt;
    i += 2;
  }
  std::string out = url::percent_decode(value);
  if (!files::decode_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace vantel::folder_cmds
