// The announced body length on arbitrary header lists: never crashes or
// throws (a too-long number must not reach the conversion), the page's
// x-vantel-length wins over Content-Length unless it is not a number, and a
// length it gives prints back as the chosen header's own digits, leading
// zeros aside.
//
// Input: lines "name:value"; the first byte chooses which names appear.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "ipc/announced_length.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string* first_value(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (k == name) return &v;
  return nullptr;
}

bool is_length(const std::string& v) {
  return !v.empty() && v.size() <= 19 && v.find_first_not_of("0123456789") == std::string::npos;
}

std::string without_leading_zeros(const std::string& digits) {
  auto at = digits.find_first_not_of('0');
  return at == std::string::npos ? "0" : digits.substr(at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"content-length", "x-vantel-length", "x-vantel-path", "Content-Length"};
  std::uint8_t pick = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  Headers headers;
  std::size_t line = 0;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view l = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    auto colon = l.find(':');
    std::string name =
        colon == std::string_view::npos ? kNames[(pick >> (2 * (line % 4))) & 3] : std::string(l.substr(0, colon));
    std::string value(colon == std::string_view::npos ? l : l.substr(colon + 1));
    headers.emplace_back(std::move(name), std::move(value));
    ++line;
  }

  auto length = vantel::ipc::announced_length(headers);
  const std::string* chosen = nullptr;
  for (const char* name : {"x-vantel-length", "content-length"}) {
    const std::string* v = first_value(headers, name);
    if (v && is_length(*v)) {
      chosen = v;
      break;
    }
  }
  FUZZ_CHECK(length.has_value() == (chosen != nullptr));
  if (!chosen) return 0;
  FUZZ_CHECK(std::to_string(*length) == without_leading_zeros(*chosen));
  return 0;
}
