// The length a call announced for its raw body, read from its headers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantel::ipc {

// Content-Length when the web view passes it on, else the page-side host's
// own "x-vantel-length" (the window's web view drops Content-Length from
// custom-scheme requests). A value that is not a plain decimal number of at
// most 19 digits announces nothing. `headers` has lower-case names.
std::optional<std::uint64_t> announced_length(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace vantel::ipc
