// resolve_path on arbitrary relative paths under a small tree with links:
// never crashes, and what it accepts stays under the root with no link on
// the way.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/resolve_path.h"

namespace fs = std::filesystem;

namespace {

const std::string& tree_root() {
  static const std::string root = [] {
    // Under TMPDIR: scripts/fuzz-smoke gives each target a scratch folder,
    // which it removes, since a fuzzer's end leaves no time to clean up.
    const char* dir = ::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/vantel-fuzz-paths-XXXXXX";
    fs::path base = fs::canonical(::mkdtemp(tmpl.data()));
    fs::create_directories(base / "root/a/b/c");
    fs::create_directories(base / "outside");
    std::ofstream(base / "root/a/f") << "x";
    fs::create_directory_symlink(base / "outside", base / "root/l");
    fs::create_directory_symlink(base / "root/a", base / "root/a/b/up");
    fs::create_symlink(base / "root/a/f", base / "root/a/fl");
    return (base / "root").string();
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string rel(reinterpret_cast<const char*>(data), size);
  auto r = vantel::files::resolve_path(tree_root(), rel);
  if (!r) return 0;
  const std::string abs = r->absolute.string();
  if (abs.rfind(tree_root(), 0) != 0) std::abort();
  if (rel.find("..") != std::string::npos && rel.find("...") == std::string::npos) {
    // ".." is never a valid piece; any ".." surviving must be inside a longer name.
    for (std::size_t p = 0; (p = rel.find("..", p)) != std::string::npos; ++p) {
      bool starts = p == 0 || rel[p - 1] == '/';
      bool ends = p + 2 == rel.size() || rel[p + 2] == '/';
      if (starts && ends) std::abort();
    }
  }
  // No entry on the accepted path may be a link.
  fs::path walk = tree_root();
  for (const auto& piece : r->pieces) {
    walk /= piece;
    struct stat st;
    if (::lstat(walk.c_str(), &st) != 0) break;
    if (S_ISLNK(st.st_mode)) std::abort();
  }
  return 0;
}
