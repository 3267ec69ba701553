#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vantel {

// The login state decoded from the page's identity token.
struct IdentityClaims {
  std::int64_t exp = 0;              // expiry, seconds since 1970
  std::optional<std::string> email;  // the e-mail claim
};

}  // namespace vantel
