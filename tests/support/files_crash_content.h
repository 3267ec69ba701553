// The contents the crash test writes: "gen=NNNNNNNNNN\n" followed by bytes
// that depend on the generation and the position, so that a torn or mixed
// file is always detected.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

inline std::uint8_t crash_byte(unsigned long gen, std::size_t i) {
  return static_cast<std::uint8_t>((gen * 131 + i * 7 + (i >> 12)) & 0xFF);
}

inline std::vector<std::uint8_t> crash_content(unsigned long gen, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  char head[32];
  int n = std::snprintf(head, sizeof head, "gen=%010lu\n", gen);
  for (std::size_t i = 0; i < size; ++i) out[i] = i < static_cast<std::size_t>(n) ? head[i] : crash_byte(gen, i);
  return out;
}

// The generation of a complete content, or nothing for anything else.
inline std::optional<unsigned long> crash_generation(const std::vector<std::uint8_t>& data, std::size_t size) {
  if (data.size() != size || size < 15) return std::nullopt;
  unsigned long gen = 0;
  if (std::sscanf(reinterpret_cast<const char*>(data.data()), "gen=%10lu", &gen) != 1) return std::nullopt;
  if (data != crash_content(gen, size)) return std::nullopt;
  return gen;
}
