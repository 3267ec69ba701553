// Percent-encoding and -decoding as URLs and HTML forms use them, plus the
// UTF-8 clean-up that decoded bytes need before they are shown as text.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantel::url {

// The byte sets that a URL component escapes. Every byte above 0x7E is in
// every set, so escaping UTF-8 bytes one by one escapes whole code points.
enum class EncodeSet : uint8_t {
  c0_control,       // controls and non-ASCII: opaque paths and hosts
  fragment,         // c0_control + space " < > `
  query,            // c0_control + space " # < >
  special_query,    // query + '  (for http, https, ws, wss, ftp, file)
  path,             // query + ? ^ ` { }
  userinfo,         // path + / : ; = @ [ \ ] |
  component,        // userinfo + $ % & + ,
  form_urlencoded,  // component + ! ' ( ) ~
};

namespace detail {

constexpr uint8_t encode_set_bit(EncodeSet s) { return uint8_t(1u << static_cast<unsigned>(s)); }

// One mask byte per input byte: bit N set when the byte is in EncodeSet N.
constexpr std::array<uint8_t, 256> build_encode_sets() {
  std::array<uint8_t, 256> t{};
  auto add = [&](EncodeSet s, std::string_view chars) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= encode_set_bit(s);
  };
  for (unsigned c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7E) t[c] = 0xFF;  // in every set
  }
  add(EncodeSet::fragment, " \"<>`");
  add(EncodeSet::query, " \"#<>");
  add(EncodeSet::special_query, " \"#<>'");
  const std::string_view path = " \"#<>?^`{}";
  const std::string_view userinfo = "/:;=@[\\]|";
  const std::string_view component = "$%&+,";
  const std::string_view form = "!'()~";
  add(EncodeSet::path, path);
  add(EncodeSet::userinfo, path);
  add(EncodeSet::userinfo, userinfo);
  add(EncodeSet::component, path);
  add(EncodeSet::component, userinfo);
  add(EncodeSet::component, component);
  add(EncodeSet::form_urlencoded, path);
  add(EncodeSet::form_urlencoded, userinfo);
  add(EncodeSet::form_urlencoded, component);
  add(EncodeSet::form_urlencoded, form);
  return t;
}

inline constexpr std::array<uint8_t, 256> kEncodeSets = build_encode_sets();

}  // namespace detail

// Constant-evaluable, so that the parser can fold a set and the bytes that
// end a run into one lookup table.
constexpr bool in_encode_set(unsigned char c, EncodeSet set) {
  return (detail::kEncodeSets[c] & detail::encode_set_bit(set)) != 0;
}

// Appends `bytes` to `out`, each byte of `set` written as %XX (upper-case hex).
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_encode(std::string_view bytes, EncodeSet set);

// The value of one hexadecimal digit, or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces every %XX (two hex digits) with its byte; a "%" not followed by two
// hex digits stays as it is. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input);

bool is_valid_utf8(std::string_view bytes);

// UTF-8 decoding with replacement: each maximal invalid subsequence becomes
// U+FFFD, as browsers decode. A byte-order mark is kept.
std::string utf8_replace_invalid(std::string_view bytes);

// A name of an application/x-www-form-urlencoded pair as text: "+" is a
// space, %XX escapes are decoded, invalid UTF-8 becomes U+FFFD.
std::string form_urlencoded_decode_name(std::string_view name);

}  // namespace vantel::url
