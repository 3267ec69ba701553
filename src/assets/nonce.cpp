/*
 * Encodes fresh secure random bytes as text, or passes on the system's error message when the
 * source fails.
 */
#include "assets/nonce.h"

#include <cstring>

#include "util/base64.h"
#include "util/secure_random.h"

namespace vantel::assets {

Result<std::string> make_nonce() {
  std::uint8_t bytes[16];
  if (auto r = fill_secure_random(bytes, sizeof bytes); !r)
    return fail(std::string("getrandom: ") + std::strerror(r.error()));
  return base64::encode(bytes, sizeof bytes);
}

}  // namespace vantel::assets
