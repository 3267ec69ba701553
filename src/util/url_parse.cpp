// The basic URL parser: one pass over the input as a state machine. The
// input is walked byte by byte; every state decides on ASCII bytes only and
// treats the bytes of a multi-byte UTF-8 sequence as "other", so escaping
// them one at a time gives the escapes of the whole code point.
#include <cstring>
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

// Whether any byte is a C0 control (tabs and newlines among them) or not
// ASCII. Addresses almost never have one, and then neither the tab removal
// nor the UTF-8 repair needs a look at the input. Eight bytes at a time: a
// byte below 0x20 borrows into its top bit, a byte from 0x80 has it set; a
// borrow only ever follows such a byte, so the test is exact.
bool has_control_or_non_ascii(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (((word - 0x20 * kOnes) | word) & (0x80 * kOnes)) return true;
  }
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b >= 0x80) return true;
  }
  return false;
}

std::string_view trim_c0_and_space(std::string_view in) {
  while (!in.empty() && is_c0_or_space(in.front())) in.remove_prefix(1);
  while (!in.empty() && is_c0_or_space(in.back())) in.remove_suffix(1);
  return in;
}

// Drops every tab and newline of trimmed input; copies only when something
// has to go.
std::string_view remove_tabs_and_newlines(std::string_view in, std::string& storage) {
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

// End of the run from `from` of bytes that are none of `stops`; callers pass
// the position after the byte at hand, which always joins the run.
size_t run_end(std::string_view in, size_t from, const ByteSet& stops) {
  size_t i = from;
  while (i < in.size() && !stops.has[static_cast<unsigned char>(in[i])]) ++i;
  return i;
}

// What an escaping state does with each byte: copy it, escape it, or end
// its run there. Folding the escape set and the stops into one table lets
// the path and query be escaped in the same pass that finds their end.
enum ByteAction : uint8_t { kCopy, kEscape, kStop };
struct RunTable {
  ByteAction action[256] = {};
  constexpr RunTable(EncodeSet set, std::string_view stops) {
    for (unsigned b = 0; b < 256; ++b) action[b] = in_encode_set(static_cast<unsigned char>(b), set) ? kEscape : kCopy;
    for (char s : stops) action[static_cast<unsigned char>(s)] = kStop;
  }
};

constexpr RunTable kPathRun(EncodeSet::path, "/?#"), kPathRunSpecial(EncodeSet::path, "/?#\\");
constexpr RunTable kQueryRun(EncodeSet::query, "#"), kSpecialQueryRun(EncodeSet::special_query, "#");
constexpr RunTable kOpaquePathRun(EncodeSet::c0_control, "?# ");

// Appends in[from..] to `out` with the table's bytes escaped as %XX, up to
// the first stop byte or the end; returns that position.
size_t append_escaped_run(std::string& out, std::string_view in, size_t from, const RunTable& table) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char* const begin = in.data();
  const char* p = begin + from;
  const char* const end = begin + in.size();
  while (p < end) {
    const char* run = p;
    while (p < end && table.action[static_cast<unsigned char>(*p)] == kCopy) ++p;
    out.append(run, static_cast<size_t>(p - run));
    if (p == end || table.action[static_cast<unsigned char>(*p)] == kStop) break;
    const auto c = static_cast<unsigned char>(*p++);
    const char esc[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(esc, 3);
  }
  return static_cast<size_t>(p - begin);
}

bool is_scheme_char(int c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

// 0 for an ordinary segment, 1 for ".", 2 for "..", escapes included.
int dot_segment_kind(std::string_view s) {
  if (s.empty() || s.size() > 6) return 0;
  if (is_double_dot_segment(s)) return 2;
  return is_single_dot_segment(s) ? 1 : 0;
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

namespace {

// The state machine proper, writing into `url`; the caller owns the Url so
// that the parsed value is built where it is returned, not moved there.
Status<> basic_parse(std::string_view raw, const Url* base, Url& url) {
  std::string cleaned;
  std::string_view in = trim_c0_and_space(raw);
  std::string valid;
  if (has_control_or_non_ascii(in)) {
    in = remove_tabs_and_newlines(in, cleaned);
    if (!is_valid_utf8(in)) {
      valid = utf8_replace_invalid(in);
      in = valid;
    }
  }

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
          state = State::scheme;
        } else {
          state = State::no_scheme;
        }
        --p;
        break;

      case State::scheme: {
        // The whole run of scheme code points at once; only a ":" after it
        // makes it a scheme, anything else restarts without one.
        size_t end = static_cast<size_t>(p);
        while (end < in.size() && is_scheme_char(static_cast<unsigned char>(in[end]))) ++end;
        if (end < in.size() && in[end] == ':') {
          url.scheme.resize(end - static_cast<size_t>(p));
          for (size_t k = 0; k < url.scheme.size(); ++k) {
            url.scheme[k] = lower(static_cast<unsigned char>(in[static_cast<size_t>(p) + k]));
          }
          p = static_cast<ptrdiff_t>(end);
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
          state = State::no_scheme;
          p = -1;
        }
        break;
      }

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
          const size_t end =
              run_end(in, static_cast<size_t>(p) + 1, special ? kAuthorityStopsSpecial : kAuthorityStops);
          if (buffer.empty() && (end == in.size() || in[end] != '@')) {
            // No more userinfo: the host state reads this run from its start.
            state = State::host;
            --p;
          } else {
            buffer.append(in.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)));
            p = static_cast<ptrdiff_t>(end) - 1;
          }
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
          const int stop = at(static_cast<ptrdiff_t>(end));
          if (buffer.empty() && stop != '[' && stop != ']') {
            // The whole host is this one run: parse it where it stands.
            auto host = parse_host(in.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)), !special);
            if (!host) return fail(host.error());
            url.host = std::move(*host);
            if (stop == ':') {
              state = State::port;
              p = static_cast<ptrdiff_t>(end);
            } else {
              state = State::path_start;
              p = static_cast<ptrdiff_t>(end) - 1;
            }
          } else {
            buffer.append(in.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)));
            p = static_cast<ptrdiff_t>(end) - 1;
          }
        }
        break;

      case State::port:
        if (is_digit(c)) {
          size_t end = static_cast<size_t>(p) + 1;
          while (end < in.size() && is_digit(static_cast<unsigned char>(in[end]))) ++end;
          buffer.append(in.substr(static_cast<size_t>(p), end - static_cast<size_t>(p)));
          p = static_cast<ptrdiff_t>(end) - 1;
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
          // Most paths have a few segments: room for them up front instead of
          // growing one at a time.
          if (url.path.capacity() == 0) url.path.reserve(4);
          const int dots = dot_segment_kind(buffer);
          if (dots == 2) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (dots == 1 && !slash) {
            url.path.emplace_back();
          } else if (dots == 0) {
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
          const size_t end =
              append_escaped_run(buffer, in, static_cast<size_t>(p), special ? kPathRunSpecial : kPathRun);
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
          const size_t end = append_escaped_run(*url.opaque_path, in, static_cast<size_t>(p), kOpaquePathRun);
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
          const size_t end =
              append_escaped_run(*url.query, in, static_cast<size_t>(p), special ? kSpecialQueryRun : kQueryRun);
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
  return ok_status();
}

}  // namespace

Result<Url> parse(std::string_view raw, const Url* base) {
  // Every path returns `out` itself, so it is built in the caller's place.
  Result<Url> out = Url{};
  auto status = basic_parse(raw, base, *out);
  if (!status) out = fail(status.take_error());
  return out;
}

}  // namespace vantel::url
