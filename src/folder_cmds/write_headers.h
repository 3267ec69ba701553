// The inputs of a raw-body write call, which travel as request headers.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "util/ascii.h"

namespace vantel::folder_cmds {

// Strict percent-decoding: each "%" must be followed by two hex digits, all
// other bytes stay as they are ("+" included), and the result must be UTF-8.
// Nothing for a malformed escape or a result that is not UTF-8.
std::optional<std::string> decode_path_header(std::string_view value);

}  // namespace vantel::folder_cmds
