// The name of the temporary file a write goes through.
#pragma once
#include <string>
#include <string_view>

namespace vantel::files {

// "." + the first 80 characters of `target` + ".vantel-" + `hex` + ".tmp".
// The prefix is shortened further, on a character boundary, when the whole
// name would not fit the system's 255-byte limit for names: a long
// non-ASCII target name must still be writable.
std::string temp_name(std::string_view target, std::string_view hex);

}  // namespace vantel::files
