// Test helper: rewrites one file again and again through the folder write
// operation until it is killed, alternating two contents that are each
// recognisable as a whole. Prints "ready" once it is about to write.
//   files_crash_writer ROOT REL SIZE FIRST_GENERATION
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/file_ops.h"
#include "files_crash_content.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s ROOT REL SIZE FIRST_GENERATION\n", argv[0]);
    return 2;
  }
  std::size_t size = std::strtoull(argv[3], nullptr, 10);
  unsigned long first = std::strtoul(argv[4], nullptr, 10);
  // Two contents, built once, written in turn: the time between writes is
  // then all write, whatever the build's speed.
  const std::vector<std::uint8_t> contents[2] = {crash_content(first, size), crash_content(first + 1, size)};
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (unsigned long i = 0;; ++i) {
    auto r = vantel::files::write_file(argv[1], argv[2], contents[i % 2]);
    if (!r) {
      std::fprintf(stderr, "%s\n", vantel::files::render(r.error()).c_str());
      return 1;
    }
  }
}
