// The length a call announced for its raw body, read from its headers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantel::ipc {

// The page-side host's own "x-vantel-length" (the length the page meant; the
// window's web view drops Content-Length from custom-scheme requests), else
// Content-Length. Where both are sent, the page's wins, so a body the page
// meant longer than what arrived is refused in every host, whatever the
// transport counted. A value that is not a plain decimal number of at most
// 19 digits announces nothing (the other header may still). `headers` has
// lower-case names.
std::optional<std::uint64_t> announced_length(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace vantel::ipc
