#include "files/find_bytes.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantel::files {
namespace {

// Bytes by how often they are seen in prose and source code, most common
// first; every byte not listed counts as rarer than all of them.
constexpr char kCommon[] =
    " etaoinsrhldcumfpgwybvk\n_().,;=*/-\"'ETAOINSRHLDCUMFPGWYBVK:x0123456789\t#{}[]<>&|+!?%jqzXJQZ\r@$~^`\\";

constexpr int rank_of(unsigned char b) {
  for (int i = 0; kCommon[i] != '\0'; ++i)
    if (static_cast<unsigned char>(kCommon[i]) == b) return i;
  return 1000;  // rare
}

}  // namespace

ByteFinder::ByteFinder(std::string needle) : needle_(std::move(needle)) {
  const std::size_t n = needle_.size();
  if (n < 2) return;
  auto rank = [&](std::size_t i) { return rank_of(static_cast<unsigned char>(needle_[i])); };
  for (std::size_t i = 1; i < n; ++i)
    if (rank(i) > rank(first_)) first_ = i;
  second_ = first_ == 0 ? 1 : 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == first_) continue;
    // A second byte unlike the first rules out more places.
    const bool differs = needle_[i] != needle_[first_];
    const bool best_differs = needle_[second_] != needle_[first_];
    if ((differs && !best_differs) || (differs == best_differs && rank(i) > rank(second_))) second_ = i;
  }
}

const std::uint8_t* ByteFinder::find(const std::uint8_t* begin, const std::uint8_t* end) const {
  const std::size_t n = needle_.size();
  if (n == 0) return begin;
  if (end < begin || static_cast<std::size_t>(end - begin) < n) return nullptr;
  const auto* nd = reinterpret_cast<const std::uint8_t*>(needle_.data());
  if (n == 1) return static_cast<const std::uint8_t*>(std::memchr(begin, nd[0], static_cast<std::size_t>(end - begin)));
  const std::uint8_t* last = end - n;  // the last place the needle can start
  const std::uint8_t* at = begin;
#if defined(__SSE2__)
  const __m128i b1 = _mm_set1_epi8(static_cast<char>(nd[first_]));
  const __m128i b2 = _mm_set1_epi8(static_cast<char>(nd[second_]));
  // Sixteen places at once while a whole block of them can still hold it.
  while (at + 16 <= last + 1) {
    const __m128i h1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + first_));
    const __m128i h2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + second_));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(h1, b1), _mm_cmpeq_epi8(h2, b2))));
    while (mask != 0) {
      const auto bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(at + bit, nd, n) == 0) return at + bit;
      mask &= mask - 1;
    }
    at += 16;
  }
#endif
  for (; at <= last; ++at)
    if (at[first_] == nd[first_] && at[second_] == nd[second_] && std::memcmp(at, nd, n) == 0) return at;
  return nullptr;
}

}  // namespace vantel::files
