// Reading the login state out of the identity token the pages keep. Only the
// payload segment is read; the signature is the identity provider's business
// and the pages', not the core's.
#pragma once
#include <optional>
#include <string_view>

#include "lib/session_claims.h"

namespace vantel::commands {

std::optional<IdentityClaims> decode_identity_token(std::optional<std::string_view> token);

}  // namespace vantel::commands
