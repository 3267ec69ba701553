// The web content table: every file of the site under its absolute path
// ("/konto/index.html"), kept Brotli-compressed for the whole run, and for
// each page with inline scripts the CSP hash sources of those scripts.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vantel::assets {

struct Bundle {
  // Path → the file's Brotli stream. The bytes are not owned: for the
  // embedded bundle they live in the program image.
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> files;
  // Page path → "'sha256-…'" sources of its inline scripts; pages without
  // inline scripts have no entry.
  std::map<std::string, std::vector<std::string>, std::less<>> script_hashes;
};

// The bundle built into the executable by the site build. Defined in the
// generated library vantel_bundle; link it to use this.
const Bundle& embedded_bundle();

}  // namespace vantel::assets
