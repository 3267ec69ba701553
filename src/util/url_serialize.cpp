// Serialising a parsed URL and the parts of it that callers show.
#include <string>

#include "util/url.h"

namespace vantel::url {

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::host_port() const {
  std::string out = serialize_host(host);
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::string Url::href(bool exclude_fragment) const {
  std::string out;
  // The exact length but for an IP address or port, which the slack
  // covers: one allocation for the whole address.
  size_t size = scheme.size() + username.size() + password.size() + host.name.size() + 48 +
                (query ? query->size() : 0) + (fragment ? fragment->size() : 0);
  if (opaque_path) {
    size += opaque_path->size();
  } else {
    for (const auto& segment : path) size += segment.size() + 1;
  }
  out.reserve(size);
  out += scheme;
  out += ':';
  if (host.kind != HostKind::none) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    if (host.kind == HostKind::domain || host.kind == HostKind::opaque) {
      out += host.name;
    } else {
      out += serialize_host(host);
    }
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  }
  if (opaque_path) {
    out += *opaque_path;
  } else {
    // Without a host, a path starting with an empty segment would read back
    // as "//host"; "/." keeps it a path.
    if (host.kind == HostKind::none && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& segment : path) {
      out += '/';
      out += segment;
    }
  }
  if (query) {
    out += '?';
    out += *query;
  }
  if (!exclude_fragment && fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // The origin of a blob URL is that of the URL in its path, for web URLs.
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    return scheme + "://" + host_port();
  }
  return "null";
}

}  // namespace vantel::url
