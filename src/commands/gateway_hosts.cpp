/*
 * Sorts an address into sign-in or API, or answers nothing when it fits neither. classify_address
 * rejects by scheme, credentials and port first, then looks for the host in the lists, exact names
 * before suffixes within each class. Host and list entries are both lower-cased, so letter case in
 * the settings does not matter.
 */
#include "commands/gateway_hosts.h"

#include <algorithm>

#include "net/http_message.h"

namespace vantel::commands {
namespace {

bool equals_any(const std::string& host, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return net::ascii_lower(n) == host; });
}

bool matches_any(const std::string& host, const std::vector<std::string>& suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&](const std::string& s) { return matches_suffix(host, net::ascii_lower(s)); });
}

}  // namespace

HostLists host_lists(const AppSettings& s) {
  return HostLists{s.sign_in_hosts, s.sign_in_suffixes, s.api_hosts, s.api_suffixes};
}

bool matches_suffix(std::string_view host, std::string_view suffix) {
  // For "api.example.com" (15) and ".example.com" (12) the comparison starts at position 3. The
  // length test comes first because the subtraction would wrap for a shorter host.
  return host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix;
}

std::optional<HostClass> classify_address(const url::Url& address, const HostLists& lists) {
  if (address.scheme != "https") return std::nullopt;
  if (!address.username.empty() || !address.password.empty()) return std::nullopt;
  // The parser drops a port equal to the scheme's default, so 443 written
  // out reads as no port at all.
  if (address.port && *address.port != 443) return std::nullopt;
  if (!address.has_host()) return std::nullopt;
  std::string host = net::ascii_lower(address.hostname());
  if (host.empty()) return std::nullopt;
  // A host on both kinds of list counts as sign-in, for which aws_fetch requires no login.
  if (equals_any(host, lists.sign_in_hosts)) return HostClass::sign_in;
  if (matches_any(host, lists.sign_in_suffixes)) return HostClass::sign_in;
  if (equals_any(host, lists.api_hosts)) return HostClass::api;
  if (matches_any(host, lists.api_suffixes)) return HostClass::api;
  return std::nullopt;
}

}  // namespace vantel::commands
