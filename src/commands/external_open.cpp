/*
 * Hands an address to the platform only after it parses, its scheme is listed and an open action
 * is set; the first failed check gives the error.
 */
#include "commands/external_open.h"

#include <algorithm>

#include "util/url.h"

namespace vantel::external {

Status<> open_external(const Platform& platform, std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed) return fail("zły adres");
  if (std::find(kAllowedSchemes.begin(), kAllowedSchemes.end(), parsed->scheme) == kAllowedSchemes.end())
    return fail("niedozwolony adres");
  if (!platform.open_uri) return fail("brak programu do otwierania adresów");
  return platform.open_uri(parsed->href());
}

}  // namespace vantel::external
