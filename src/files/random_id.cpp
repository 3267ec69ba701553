/*
 * Fills 16 random bytes, overwrites six bits with the fixed UUID marks and hex-encodes the result,
 * leaving 122 bits random.
 */
#include "files/random_id.h"

#include "util/secure_random.h"

namespace vantel::files {

Result<std::string, int> random_uuid_hex() {
  std::uint8_t raw[16];
  if (auto r = fill_secure_random(raw, sizeof raw); !r) return Err<int>{r.error()};
  raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0F) | 0x40);  // version 4
  raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return hex_lower(raw, sizeof raw);
}

}  // namespace vantel::files
