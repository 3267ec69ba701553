#include "assets/lookup.h"

namespace vantel::assets {
namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string decode_request_path(std::string_view target) {
  std::size_t cut = target.find_first_of("?#");
  if (cut != std::string_view::npos) target = target.substr(0, cut);
  std::string out;
  out.reserve(target.size() + 1);
  if (target.empty() || target.front() != '/') out += '/';
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size()) {
      int hi = hex_value(target[i + 1]);
      int lo = hex_value(target[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += target[i];
  }
  return out;
}

std::optional<std::string> resolve_bundle_path(const Bundle& bundle, std::string_view path) {
  auto has = [&](const std::string& p) { return bundle.files.find(p) != bundle.files.end(); };
  std::string exact(path);
  if (has(exact)) return exact;
  if (std::string p = exact + ".html"; has(p)) return p;
  std::string dir_index = exact + (exact.ends_with('/') ? "index.html" : "/index.html");
  if (has(dir_index)) return dir_index;
  if (std::string root = "/index.html"; has(root)) return root;
  return std::nullopt;
}

}  // namespace vantel::assets
