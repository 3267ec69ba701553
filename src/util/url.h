// URLs as browsers read them: the basic URL parser and serializer of the
// WHATWG URL rules, so that an address the core checks, caches or opens is
// the same address the web pages meant.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vantel::url {

enum class HostKind : uint8_t {
  none,    // no host at all (mailto:, data:, path-only file URLs never have one)
  empty,   // the empty host ("file:///x", "sc://")
  domain,  // an ASCII domain after IDNA processing
  ipv4,
  ipv6,
  opaque,  // host of a non-special scheme, percent-encoded as written
};

struct Host {
  HostKind kind = HostKind::none;
  std::string name;  // domain or opaque host text
  uint32_t ipv4 = 0;
  std::array<uint16_t, 8> ipv6{};
};

// Serialized host: dotted IPv4, bracketed compressed IPv6, or the name.
std::string serialize_host(const Host& host);

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  Host host;
  std::optional<uint16_t> port;            // never the scheme's default port
  std::vector<std::string> path;           // segments, when there is no opaque path
  std::optional<std::string> opaque_path;  // "mailto:x" -> "x"
  std::optional<std::string> query;        // without "?"
  std::optional<std::string> fragment;     // without "#"

  bool special() const;
  bool has_host() const { return host.kind != HostKind::none; }
  bool has_credentials() const { return !username.empty() || !password.empty(); }

  std::string href(bool exclude_fragment = false) const;
  std::string hostname() const { return serialize_host(host); }  // "" for none
  std::string host_port() const;                                 // hostname + ":" + port when there is one
  std::string pathname() const;
  std::string search() const;  // "" or "?" + query
  std::string hash() const;    // "" or "#" + fragment
  std::string protocol() const { return scheme + ":"; }
  std::string origin() const;  // serialized origin; "null" when opaque
};

// The scheme's default port, when it is a special scheme that has one.
std::optional<uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// Parses `input` alone (absolute URL) or against `base`. Input that is not
// valid UTF-8 is read with invalid bytes as U+FFFD.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// Host text to its ASCII form by UTS #46 as URLs need it (no hyphen checks,
// no STD3 rules or DNS length limits unless be_strict).
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict);

// The host parser; `is_opaque` for hosts of non-special schemes.
Result<Host> parse_host(std::string_view input, bool is_opaque);

}  // namespace vantel::url
