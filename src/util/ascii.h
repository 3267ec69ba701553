// Byte-level tests of ASCII text shared by the header decoders.
#pragma once
#include <string_view>

namespace vantel {

// Only tab and the visible range 32..126: what a header a page set itself
// may hold, and what the pages are shown.
bool is_visible_ascii(std::string_view s);

}  // namespace vantel
