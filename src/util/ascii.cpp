/*
 * Bytes are compared unsigned, so those above 127 fail; empty text passes.
 */
#include "util/ascii.h"

namespace vantel {

bool is_visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

}  // namespace vantel
