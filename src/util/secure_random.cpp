/*
 * Reads random bytes from the kernel and spells bytes as hex text. Both work on caller-owned
 * memory of a given size.
 */
#include "util/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace vantel {

Result<Unit, int> fill_secure_random(std::uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so it is called
  // until the buffer is full.
  while (got < size) {
    ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err<int>{errno};
    }
    got += static_cast<std::size_t>(n);
  }
  return Unit{};
}

std::string hex_lower(const std::uint8_t* data, std::size_t size) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += hex[data[i] >> 4];
    out += hex[data[i] & 15];
  }
  return out;
}

}  // namespace vantel
