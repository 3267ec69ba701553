// Handing addresses that do not belong to the application (foreign web
// sites, e-mail addresses) to the system's default handler.
#pragma once
#include <array>
#include <string_view>

#include "lib/platform.h"
#include "util/result.h"

namespace vantel::external {

inline constexpr std::array<std::string_view, 3> kAllowedSchemes = {"http", "https", "mailto"};

// Parses `url` as an absolute address, keeps only the allowed schemes, and
// passes the normalised address to the platform's open action.
Status<> open_external(const Platform& platform, std::string_view url);

}  // namespace vantel::external
