// Finding the bundle entry for a request path.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "assets/bundle.h"

namespace vantel::assets {

// The path part of a request target: everything from the first "?" or "#"
// is dropped, then %XX escapes are decoded (a "%" not followed by two hex
// digits stays as it is). An empty result becomes "/", and a missing
// leading "/" is added.
std::string decode_request_path(std::string_view target);

// The bundle path that serves `path` (already decoded): the path itself,
// then path + ".html", then path + "/index.html" (for a path ending in "/"
// just "index.html" is appended), then the root page "/index.html".
// Nothing when even the root page is missing.
std::optional<std::string> resolve_bundle_path(const Bundle& bundle, std::string_view path);

}  // namespace vantel::assets
