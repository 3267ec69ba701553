/*
 * Maps a raw request target to a key of the bundle's file table.
 */
#include "assets/lookup.h"

#include "util/percent_encode.h"

namespace vantel::assets {

std::string decode_request_path(std::string_view target) {
  std::size_t cut = target.find_first_of("?#");
  // Cutting comes before decoding so that an escaped "?" stays in the path: "/a%3Fb?x" becomes
  // "/a?b".
  if (cut != std::string_view::npos) target = target.substr(0, cut);
  std::string out = url::percent_decode(target);
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

std::optional<std::string> resolve_bundle_path(const Bundle& bundle, std::string_view path) {
  auto has = [&](const std::string& p) { return bundle.files.find(p) != bundle.files.end(); };
  std::string exact(path);
  if (has(exact)) return exact;
  if (std::string p = exact + ".html"; has(p)) return p;
  std::string dir_index = exact + (exact.ends_with('/') ? "index.html" : "/index.html");
  if (has(dir_index)) return dir_index;
  // An unknown path therefore yields the root page rather than nothing.
  if (std::string root = "/index.html"; has(root)) return root;
  return std::nullopt;
}

}  // namespace vantel::assets
