// JSON text written straight into a buffer, for answers with many entries
// where a JSON tree would cost an object per entry to build and free.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vantel {

// `text` (UTF-8) as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);
void append_json_number(std::string& out, std::int64_t n);

}  // namespace vantel
