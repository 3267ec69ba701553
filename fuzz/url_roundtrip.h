// The property the URL fuzzer checks, shared with the test that replays its
// corpus: any input either fails to parse or parses to a URL whose
// serialisation parses back to the same serialisation.
#pragma once
#include <string>
#include <string_view>

#include "util/url.h"

namespace vantel::fuzz {

// Returns an empty string when the property holds, else what went wrong.
inline std::string check_url_roundtrip(std::string_view input) {
  auto first = url::parse(input);
  if (!first) return {};
  const std::string href = first->href();
  auto again = url::parse(href);
  if (!again) return "href does not parse again: " + href;
  if (again->href() != href) return "href changes on reparse: " + href + " -> " + again->href();
  // Parsing against itself as base must also succeed for a URL with a host.
  if (first->has_host() || !first->opaque_path) {
    auto rel = url::parse(href, &*first);
    if (!rel || rel->href() != href) return "href against itself differs: " + href;
  }
  return {};
}

}  // namespace vantel::fuzz
