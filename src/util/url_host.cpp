// Host parsing: bracketed IPv6, opaque hosts, and domains (IDNA through
// ICU, then the IPv4 forms a domain that ends in a number must take).
#include <unicode/uidna.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "util/percent_encode.h"
#include "util/url.h"

namespace vantel::url {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_ascii_hex accepts; anything else gives a meaningless number.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The explicit length 17 matters: the list begins with a NUL, at which a view built from the bare
// literal would end. Domains also refuse the remaining controls, "%" and DEL, while an opaque host
// may keep "%" because its escapes are not decoded.
constexpr std::array<bool, 256> code_point_table(bool domain) {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) t[c] = true;
  if (domain) {
    for (unsigned c = 0; c <= 0x1F; ++c) t[c] = true;
    t['%'] = true;
    t[0x7F] = true;
  }
  return t;
}
constexpr std::array<bool, 256> kForbiddenHost = code_point_table(false);
constexpr std::array<bool, 256> kForbiddenDomain = code_point_table(true);

bool is_forbidden_host_code_point(unsigned char c) { return kForbiddenHost[c]; }
bool is_forbidden_domain_code_point(unsigned char c) { return kForbiddenDomain[c]; }

// The IPv6 parser: eight 16-bit pieces, "::" compression, and an embedded
// dotted IPv4 tail.
Result<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  // `piece` is the index of the next piece to fill, and `compress` is the index just after "::",
  // or -1 while none has been seen. "::" itself takes up one piece that stays zero. For "1::2" the
  // loop leaves 1, 0, 2 with compress = 2 and piece = 3, and the step after the loop moves the 2
  // to the end.
  std::array<uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = in.size();
  // Returns -1 past the end, which no byte can equal, so a NUL inside the text is not mistaken for
  // the end and looking ahead needs no bounds check.
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail("IPv6 address starts with a single colon");
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    // Checked before anything is stored, which keeps `piece` within the array for the writes
    // below.
    if (piece == 8) return fail("IPv6 address has too many pieces");
    if (at(p) == ':') {
      if (compress != -1) return fail("IPv6 address has more than one \"::\"");
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 0x10 + hex_value(static_cast<char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail("IPv6 address has an empty IPv4 part");
      p -= length;
      // The dotted tail fills two pieces, so it can start at index 6 at the latest.
      if (piece > 6) return fail("IPv6 address has no room for its IPv4 part");
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail("IPv6 address has a malformed IPv4 part");
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) {
          return fail("IPv6 address has a malformed IPv4 part");
        }
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail("IPv6 address has a leading zero in its IPv4 part");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail("IPv6 address has an IPv4 part above 255");
          ++p;
        }
        // Two decimal numbers share one piece, the first in the high byte: "1.2" gives 1 * 0x100 +
        // 2 = 0x0102. Hence `piece` moves on after the second and fourth number.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail("IPv6 address has a short IPv4 part");
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon has to be followed by something. In "1::" the second colon is still there
      // at this point, so that address passes.
      if (at(p) == -1) return fail("IPv6 address ends with a colon");
    } else if (at(p) != -1) {
      // A fifth hex digit in a row ends up here as well, since the loop above takes four at most.
      return fail("IPv6 address has an invalid code point");
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after "::" to the end of the array, last one first, by swapping them
  // with zeros; the zeros left between form the compressed run. Without "::" all eight pieces must
  // have been written.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail("IPv6 address is too short");
  }
  return address;
}

// One IPv4 part in decimal, octal (leading 0) or hex (0x). Values beyond
// 32 bits are clamped, which is enough for the range checks that follow.
std::optional<uint64_t> parse_ipv4_number(std::string_view in) {
  // An empty part is an error, which refuses "1..2", whereas a bare "0x" counts as zero. The
  // digits 8 and 9 are refused after a leading 0, so "08" is not a number.
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  if (in.empty()) return 0;
  uint64_t value = 0;
  for (char c : in) {
    unsigned d;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      d = hex_value(c);
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      d = c - '0';
      if (d >= radix) return std::nullopt;
    }
    value = value * radix + d;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // clamp: too large anyway
  }
  return value;
}

// Whether the last label (ignoring one trailing dot) is a number, which
// makes the whole host an IPv4 address or an error.
bool ends_in_a_number(std::string_view in) {
  // The test looks at the characters and not at the value: "09" counts as a number here, and
  // parse_ipv4 then refuses the host instead of letting it pass as a domain.
  if (!in.empty() && in.back() == '.') {
    if (in.size() == 1) return false;
    in.remove_suffix(1);
  }
  const size_t dot = in.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) {
      if (!is_ascii_hex(c)) return false;
    }
    return true;
  }
  return false;
}

Result<uint32_t> parse_ipv4(std::string_view in) {
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  if (!in.empty() && in.back() == '.' && in.size() > 1) in.remove_suffix(1);
  size_t start = 0;
  while (true) {
    const size_t dot = in.find('.', start);
    const std::string_view part =
        in.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return fail("IPv4 address has too many parts");
    const auto number = parse_ipv4_number(part);
    if (!number) return fail("IPv4 address has a non-numeric part");
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail("IPv4 address has a part above 255");
  }
  const uint64_t last = numbers[count - 1];
  // With `count` parts the last has 5 - count bytes to fill, so its limit is 2^32 for one part and
  // 256 for four. The 64-bit type is needed to hold 2^32, which is also the value that
  // parse_ipv4_number clamps to, so a clamped number fails here.
  if (last >= (uint64_t{1} << (8 * (5 - count)))) return fail("IPv4 address is out of range");
  uint64_t ipv4 = last;
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

// Case and existing escapes stay as written; controls that are not forbidden and non-ASCII bytes
// are escaped. An empty input succeeds, with an empty name.
Result<Host> parse_opaque_host(std::string_view in) {
  for (char c : in) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return fail("opaque host contains a forbidden code point");
    }
  }
  Host host;
  host.kind = HostKind::opaque;
  host.name = percent_encode(in, EncodeSet::c0_control);
  return host;
}

// `replacement` is a zero-terminated sequence, so one code point can turn into several.
struct IdnaOverride {
  char32_t cp;
  const char32_t* replacement;
};

// ICU's IDNA data lags the current Unicode IDNA table; these code points
// convert differently now (sorted by code point).
constexpr IdnaOverride kIdnaOverrides[] = {
#include "util/idna_overrides.inc"
};

// Expects a valid code point, as nothing is checked here. U+00DF, for instance, becomes C3 9F.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Rewrites the overridden code points of valid UTF-8 text.
std::string apply_idna_overrides(std::string_view text) {
  // The lead byte alone decides the length and the following bytes are read unchecked, so
  // malformed input could be read past its end; domain_to_ascii repairs the text first. The binary
  // search relies on the table being sorted.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    const size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const auto* end = std::end(kIdnaOverrides);
    const auto* it = std::lower_bound(std::begin(kIdnaOverrides), end, c,
                                      [](const IdnaOverride& o, char32_t v) { return o.cp < v; });
    if (it != end && it->cp == c) {
      for (const char32_t* r = it->replacement; *r; ++r) append_utf8(out, *r);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Both objects are created on the first call, whichever is asked for. A null from a failed
// creation would be kept for the rest of the run, so the caller has to test for it.
const UIDNA* uts46(bool be_strict) {
  // Built once; ICU's UTS #46 objects are immutable and safe to share.
  static const UIDNA* lenient = [] {
    UErrorCode err = U_ZERO_ERROR;
    return uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &err);
  }();
  static const UIDNA* strict = [] {
    UErrorCode err = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                               UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_USE_STD3_RULES,
                           &err);
  }();
  return be_strict ? strict : lenient;
}

// Lower case for ASCII letters; 0x80 for every byte that stops the plain
// ASCII path: non-ASCII bytes (IDNA has to map them) and forbidden domain
// code points (the full path reports them).
constexpr std::array<uint8_t, 256> plain_ascii_domain_table() {
  // A lower-cased ASCII character never has the top bit set, so OR-ing the entries of a whole name
  // shows in one test whether any byte was flagged.
  std::array<uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    if (c >= 0x80 || kForbiddenDomain[c]) {
      t[c] = 0x80;
    } else {
      t[c] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
  }
  return t;
}
constexpr std::array<uint8_t, 256> kPlainAsciiDomain = plain_ascii_domain_table();

}  // namespace

// Names take one of three ways: the table pass for plain ASCII, a lower-casing branch for other
// ASCII input when not strict, and ICU for the rest. Strict calls go through ICU even for ASCII
// names, because the STD3 and length rules are applied there. The plain pass can return at once,
// since its table has already excluded forbidden code points.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  if (!be_strict && !domain.empty()) {
    // Nearly every host is a plain ASCII name: lower-case it in one pass.
    // Its xn-- labels are left as written, as on the full path below.
    result.resize(domain.size());
    uint8_t seen = 0;
    for (size_t i = 0; i < domain.size(); ++i) {
      const uint8_t m = kPlainAsciiDomain[static_cast<unsigned char>(domain[i])];
      result[i] = static_cast<char>(m);
      seen |= m;
    }
    if (!(seen & 0x80)) return result;
  }
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii && !be_strict) {
    // An ASCII name needs no mapping beyond lower case; its xn-- labels are
    // left as written, as browsers do.
    result.assign(domain);
    // What gets here is empty or holds a forbidden code point, so the checks at the end turn it
    // into an error.
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
  } else {
    // The overrides go first, so ICU already sees the replacements. Invalid bytes become U+FFFD
    // before that, because apply_idna_overrides needs valid UTF-8.
    const std::string text =
        apply_idna_overrides(is_valid_utf8(domain) ? std::string(domain) : utf8_replace_invalid(domain));
    const UIDNA* idna = uts46(be_strict);
    if (idna == nullptr) return fail("IDNA is not available");
    // A first guess at the size. If it is too small, ICU reports the length it needs and the call
    // is repeated once with exactly that.
    result.resize(text.size() * 4 + 64);
    UErrorCode err = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t len = uidna_nameToASCII_UTF8(idna, text.data(), static_cast<int32_t>(text.size()), result.data(),
                                         static_cast<int32_t>(result.size()), &info, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      result.resize(static_cast<size_t>(len));
      // ICU functions return at once when handed a failed error code, so it has to be cleared
      // before the second call.
      err = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      len = uidna_nameToASCII_UTF8(idna, text.data(), static_cast<int32_t>(text.size()), result.data(),
                                   static_cast<int32_t>(result.size()), &info, &err);
    }
    // `err` tells that the call itself failed; faults in the name are reported separately, in
    // info.errors.
    if (U_FAILURE(err)) return fail("domain cannot be converted to ASCII");
    result.resize(static_cast<size_t>(len));
    // Hyphen placement is never checked here; label and name lengths only
    // when strict.
    uint32_t errors =
        info.errors & ~uint32_t(UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4);
    if (!be_strict) {
      // Lets names such as "a..b" through, as the plain ASCII pass does.
      errors &= ~uint32_t(UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);
    }
    if (errors != 0) return fail("domain is not a valid internationalized name");
  }
  if (result.empty()) return fail("domain is empty");
  // Has to look at the converted name, because the mapping can produce forbidden characters: the
  // full-width slash U+FF0F becomes "/".
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return fail("domain contains a forbidden code point");
    }
  }
  return result;
}

// Brackets are looked at first, so IPv6 works for special and other schemes alike. A domain is
// unescaped, converted to ASCII and then tested for being an IPv4 address, in that order, so "%31"
// ends up as 0.0.0.1. An empty input that is not opaque is an error, so a caller that allows an
// empty host has to deal with it beforehand.
Result<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // The length test catches a lone "[".
    if (input.size() < 2 || input.back() != ']') return fail("IPv6 address has no closing bracket");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(address.error());
    Host host;
    host.kind = HostKind::ipv6;
    host.ipv6 = *address;
    return host;
  }
  if (is_opaque) return parse_opaque_host(input);
  // Names without an escape skip the copy. Unescaping happens once: "%2541" leaves "%41", whose
  // "%" is then refused as forbidden.
  const bool has_escape = input.find('%') != std::string_view::npos;
  const std::string decoded = has_escape ? percent_decode(input) : std::string();
  auto ascii = domain_to_ascii(has_escape ? std::string_view(decoded) : input, false);
  if (!ascii) return fail(ascii.error());
  Host host;
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return fail(v4.error());
    host.kind = HostKind::ipv4;
    host.ipv4 = *v4;
    return host;
  }
  host.kind = HostKind::domain;
  host.name = std::move(*ascii);
  return host;
}

std::string serialize_host(const Host& host) {
  switch (host.kind) {
    case HostKind::none:
    case HostKind::empty: return {};
    case HostKind::domain:
    case HostKind::opaque: return host.name;
    case HostKind::ipv4: {
      std::string out;
      // From the highest byte down, as the address is held with its first part in the top eight
      // bits.
      for (int i = 3; i >= 0; --i) {
        out += std::to_string((host.ipv4 >> (8 * i)) & 0xFF);
        if (i) out += '.';
      }
      return out;
    }
    case HostKind::ipv6: {
      // Compress the first longest run of two or more zero pieces.
      int best = -1, best_len = 1;
      for (int i = 0; i < 8;) {
        if (host.ipv6[i] != 0) {
          ++i;
          continue;
        }
        int j = i;
        while (j < 8 && host.ipv6[j] == 0) ++j;
        // Being strictly greater keeps the first of equally long runs, and starting from 1 leaves
        // a single zero piece written as "0".
        if (j - i > best_len) {
          best = i;
          best_len = j - i;
        }
        i = j;
      }
      static constexpr char hex[] = "0123456789abcdef";
      std::string out = "[";
      bool ignore0 = false;
      for (int i = 0; i < 8; ++i) {
        if (ignore0 && host.ipv6[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
          // The piece before the run has already written its own colon, so one more makes "::"; a
          // run at the very start needs both. 2001:db8:0:0:0:0:0:1 comes out as "2001:db8::1".
          out += i == 0 ? "::" : ":";
          ignore0 = true;
          continue;
        }
        const uint16_t v = host.ipv6[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
          const int d = (v >> shift) & 0xF;
          // Drops leading zeros but always writes the last digit, so a zero piece outside the run
          // still shows as "0".
          if (d || started || shift == 0) {
            out += hex[d];
            started = true;
          }
        }
        if (i != 7) out += ':';
      }
      out += ']';
      return out;
    }
  }
  return {};
}

}  // namespace vantel::url
