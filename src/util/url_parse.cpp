// The basic URL parser: one pass over the input as a state machine. The
// input is walked byte by byte; every state decides on ASCII bytes only and
// treats the bytes of a multi-byte UTF-8 sequence as "other", so escaping
// them one at a time gives the escapes of the whole code point.
#include <string>

#include "util/percent_encode.h"
#include "util/url.h"

namespace vantel::url {
namespace {

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}
bool is_single_dot_segment(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Trims leading and trailing C0 controls and spaces and drops every tab and
// newline; copies only when something has to go.
std::string_view clean_input(std::string_view in, std::string& storage) {
  while (!in.empty() && is_c0_or_space(in.front())) in.remove_prefix(1);
  while (!in.empty() && is_c0_or_space(in.back())) in.remove_suffix(1);
  const bool has_tab = in.find('\t') != std::string_view::npos || in.find('\n') != std::string_view::npos ||
                       in.find('\r') != std::string_view::npos;
  if (!has_tab) return in;
  storage.clear();
  storage.reserve(in.size());
  for (char c : in) {
    if (!is_tab_or_newline(c)) storage.push_back(c);
  }
  return storage;
}

struct ByteSet {
  bool has[256] = {};
  constexpr explicit ByteSet(std::string_view chars) {
    for (char c : chars) has[static_cast<unsigned char>(c)] = true;
  }
};

// Bytes that end a run in each state (special schemes also stop at "\\").
constexpr ByteSet kAuthorityStops("@/?#"), kAuthorityStopsSpecial("@/?#\\");
constexpr ByteSet kHostStops(":/?#[]"), kHostStopsSpecial(":/?#[]\\");
constexpr ByteSet kPathStops("/?#"), kPathStopsSpecial("/?#\\");
constexpr ByteSet kOpaquePathStops("?# "), kQueryStops("#");

// End of the run from `from` of bytes that are none of `stops`; callers pass
// the position after the byte at hand, which always joins the run.
size_t run_end(std::string_view in, size_t from, const ByteSet& stops) {
  size_t i = from;
  while (i < in.size() && !stops.has[static_cast<unsigned char>(in[i])]) ++i;
  return i;
}

}  // namespace

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

Result<Url> parse(std::string_view raw, const Url* base) {
  std::string cleaned;
  std::string_view in = clean_input(raw, cleaned);
  std::string valid;
  if (!is_valid_utf8(in)) {
    valid = utf8_replace_invalid(in);
    in = valid;
  }

  Url url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;
  const ptrdiff_t n = static_cast<ptrdiff_t>(in.size());

  auto at = [&](ptrdiff_t i) -> int { return i >= 0 && i < n ? static_cast<unsigned char>(in[i]) : kEof; };
  auto rest_from = [&](ptrdiff_t p) -> std::string_view {
    return p < n ? in.substr(static_cast<size_t>(p)) : std::string_view();
  };

  for (ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer.push_back(lower(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(lower(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::file;
          } else if (special && base && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path.emplace();
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          p = -1;
        }
        break;

      case State::no_scheme:
        if (!base || (base->opaque_path && c != '#')) return fail("relative URL without a usable base");
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          special = is_special_scheme(url.scheme);
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment.emplace();
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        url.scheme = base->scheme;
        special = is_special_scheme(url.scheme);
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          // Each "@" ends a piece of userinfo; the first ":" of all of them
          // separates user name from password, later ones are escaped.
          std::string_view info = buffer;
          if (!password_token_seen) {
            const size_t colon = info.find(':');
            percent_encode_append(url.username, info.substr(0, colon), EncodeSet::userinfo);
            if (colon != std::string_view::npos) {
              password_token_seen = true;
              percent_encode_append(url.password, info.substr(colon + 1), EncodeSet::userinfo);
            }
          } else {
            percent_encode_append(url.password, info, EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("credentials without a host");
          p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          const size_t end = run_end(in, static_cast<size_t>(p) + 1, special ? kAuthorityStopsSpecial : kAuthorityStops);
          buffer.append(in.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)));
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("port without a host");
          auto host = parse_host(buffer, !special);
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return fail("special URL without a host");
          if (buffer.empty()) {
            url.host.kind = HostKind::empty;
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return fail(host.error());
            url.host = std::move(*host);
          }
          buffer.clear();
          state = State::path_start;
        } else if (c == '[' || c == ']') {
          inside_brackets = c == '[';
          buffer.push_back(static_cast<char>(c));
        } else {
          const size_t end = run_end(in, static_cast<size_t>(p) + 1, special ? kHostStopsSpecial : kHostStops);
          buffer.append(in.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)));
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<uint32_t>(d - '0');
              if (value > 65535) return fail("port is out of range");
            }
            const auto def = default_port(url.scheme);
            if (def && *def == value) {
              url.port.reset();
            } else {
              url.port = static_cast<uint16_t>(value);
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail("port contains a non-digit");
        }
        break;

      case State::file:
        url.scheme = "file";
        special = true;
        url.host = Host{HostKind::empty, {}, 0, {}};
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(rest_from(p))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(rest_from(p)) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x": the drive letter is the first path segment, and
            // the buffer carries it into the path state.
            state = State::path;
          } else if (buffer.empty()) {
            url.host = Host{HostKind::empty, {}, 0, {}};
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return fail(host.error());
            if (host->kind == HostKind::domain && host->name == "localhost") {
              url.host = Host{HostKind::empty, {}, 0, {}};
            } else {
              url.host = std::move(*host);
            }
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot_segment(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot_segment(buffer)) {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          const size_t end = run_end(in, static_cast<size_t>(p) + 1, special ? kPathStopsSpecial : kPathStops);
          percent_encode_append(buffer, in.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)),
                                EncodeSet::path);
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment would be lost if the
          // URL were later stripped of them, so it is escaped there.
          const int next = at(p + 1);
          *url.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          const size_t end = run_end(in, static_cast<size_t>(p) + 1, kOpaquePathStops);
          percent_encode_append(*url.opaque_path, in.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)),
                                EncodeSet::c0_control);
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::query:
        if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          // The whole query up to "#" at once; with UTF-8 as the only
          // encoding, escaping it in one go equals escaping it per byte.
          const size_t end = run_end(in, static_cast<size_t>(p) + 1, kQueryStops);
          percent_encode_append(*url.query, in.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)),
                                special ? EncodeSet::special_query : EncodeSet::query);
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::fragment:
        if (c != kEof) {
          percent_encode_append(*url.fragment, in.substr(static_cast<size_t>(p)), EncodeSet::fragment);
          p = n - 1;
        }
        break;
    }
    // A state that stepped back at the end reads the end again in its
    // new state.
    if (p >= n) break;
  }
  return url;
}

}  // namespace vantel::url
