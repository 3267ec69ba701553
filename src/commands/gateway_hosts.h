// Which addresses the gateway carries, and whether they need a login.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "lib/settings.h"
#include "util/url.h"

namespace vantel::commands {

enum class HostClass { sign_in, api };

struct HostLists {
  std::vector<std::string> sign_in_hosts;
  std::vector<std::string> sign_in_suffixes;
  std::vector<std::string> api_hosts;
  std::vector<std::string> api_suffixes;
};
HostLists host_lists(const AppSettings& settings);

// A host matches a suffix only when it is strictly longer and ends with it,
// so ".example.com" never matches "example.com" itself.
bool matches_suffix(std::string_view host, std::string_view suffix);

// The class of an address, or nothing when it is not allowed: https only, no
// user name or password, no port but 443, and a host on one of the lists.
std::optional<HostClass> classify_address(const url::Url& address, const HostLists& lists);

}  // namespace vantel::commands
