// Per-page nonces for the host's own injected scripts.
#pragma once
#include <string>

#include "util/result.h"

namespace vantel::assets {

// 16 bytes from the kernel's secure random source, standard Base64 with
// padding (24 characters). Fails only when the random source is unusable.
Result<std::string> make_nonce();

}  // namespace vantel::assets
