// The URL parser against the shared browser test tables (every case, with
// and without a base, failures included), plus what those tables do not
// look at: the parsed host values and the form-decoding helpers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "util/json.h"
#include "util/percent_encode.h"
#include "util/url.h"

namespace {

using vantel::Json;
namespace url = vantel::url;

// The tables hold lone UTF-16 surrogates as \uXXXX escapes; a browser turns
// them into U+FFFD before parsing, and the JSON reader refuses them, so the
// escapes are rewritten to \uFFFD first.
std::string replace_lone_surrogates(const std::string& text) {
  auto hex4 = [&](size_t at, unsigned& v) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
    v = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
      const char c = text[i];
      // Each digit adds four bits, so "D83D" becomes 0xD83D.
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        return false;
    }
    return true;
  };
  std::string out;
  // Each branch below writes as many characters as it reads, so this is exactly the final size.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Ordinary characters, and a backslash with nothing after it, are copied one at a time.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    unsigned v, w;
    if (!hex4(i, v)) {  // another escape: copy it whole
      // Both characters must go together: in an escaped backslash followed by "uD800", the second
      // backslash would otherwise look like the start of an escape.
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (v >= 0xD800 && v <= 0xDBFF && hex4(i + 6, w) && w >= 0xDC00 && w <= 0xDFFF) {
      out.append(text, i, 12);
      i += 12;
    } else if (v >= 0xD800 && v <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 6);
      i += 6;
    }
  }
  return out;
}

// A file that cannot be read leaves the text empty, which the JSON parser refuses with an
// exception, so the test fails instead of passing without cases.
Json load_table(const std::string& name) {
  std::ifstream f(std::string(VANTEL_TEST_DATA_DIR) + "/wpt-url/" + name);
  std::stringstream ss;
  ss << f.rdbuf();
  return Json::parse(replace_lone_surrogates(ss.str()));
}

// Maps a key of the table to the matching part of the URL. "host" includes the port and "hostname"
// does not; an absent port reads as an empty string, as in browsers.
std::string field(const url::Url& u, const std::string& key) {
  if (key == "href") return u.href();
  if (key == "protocol") return u.protocol();
  if (key == "username") return u.username;
  if (key == "password") return u.password;
  if (key == "host") return u.host_port();
  if (key == "hostname") return u.hostname();
  if (key == "port") return u.port ? std::to_string(*u.port) : "";
  if (key == "pathname") return u.pathname();
  if (key == "search") return u.search();
  if (key == "hash") return u.hash();
  if (key == "origin") return u.origin();
  return "?";
}

TEST(UrlWpt, ParsesEveryCaseOfTheParsingTable) {
  const Json table = load_table("urltestdata.json");
  size_t cases = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    const Json& t = table[i];
    // Entries that are not objects hold no case. The index still counts them, so "case #" in a
    // message is the position in the file.
    if (!t.is_object()) continue;
    ++cases;
    const std::string input = t["input"];
    // Three states: no base in the case, a base that parsed, and a base that itself failed.
    std::optional<vantel::Result<url::Url>> base;
    if (t.contains("base") && t["base"].is_string()) base.emplace(url::parse(t["base"].get<std::string>()));
    const bool base_failed = base && !base->ok();
    // A failed base makes the whole case fail without parsing the input. A null pointer means that
    // there is no base.
    auto result = base_failed ? vantel::Result<url::Url>(vantel::fail("base failed"))
                              : url::parse(input, base ? &base->value() : nullptr);
    const std::string where =
        "case #" + std::to_string(i) + " input " + Json(input).dump() + (base ? " base " + t["base"].dump() : "");
    if (t.value("failure", false)) {
      // The message is built only if the expectation fails, that is, when a result exists and
      // href() may be read.
      EXPECT_FALSE(result.ok()) << where << " should fail but gave " << result->href();
      continue;
    }
    if (!result.ok()) {
      ADD_FAILURE() << where << " failed: " << result.error() << "; expected " << t["href"].get<std::string>();
      // Without a value there are no fields to compare, and reading them would be invalid.
      continue;
    }
    for (const char* key : {"href", "protocol", "username", "password", "host", "hostname", "port", "pathname",
                            "search", "hash", "origin"}) {
      // Cases need not list every field; only those present are compared.
      if (!t.contains(key)) continue;
      EXPECT_EQ(field(*result, key), t[key].get<std::string>()) << where << " field " << key;
    }
    // The serialised form must read back as itself.
    auto again = url::parse(result->href());
    EXPECT_TRUE(again.ok() && again->href() == result->href()) << where << " does not reparse to itself";
  }
  // Guards against a cut or emptied table, which would otherwise pass with little or nothing
  // checked.
  EXPECT_GT(cases, 800u);
}

TEST(UrlWpt, ConvertsEveryHostOfTheToAsciiTable) {
  const Json table = load_table("toascii.json");
  for (size_t i = 0; i < table.size(); ++i) {
    const Json& t = table[i];
    if (!t.is_object()) continue;
    const std::string input = t["input"];
    const std::string where = "case #" + std::to_string(i) + " input " + Json(input).dump();
    // The name goes through the whole URL parser first and through the direct conversion below;
    // both must give the expected host.
    auto parsed = url::parse("https://" + input + "/x");
    if (t["output"].is_null()) {
      EXPECT_FALSE(parsed.ok()) << where << " gave " << parsed->hostname();
      continue;
    }
    const std::string expected = t["output"];
    if (!parsed.ok()) {
      ADD_FAILURE() << where << " failed: " << parsed.error() << "; expected " << expected;
      continue;
    }
    EXPECT_EQ(parsed->hostname(), expected) << where;
    EXPECT_EQ(parsed->pathname(), "/x") << where;
    auto direct = url::domain_to_ascii(input, false);
    EXPECT_TRUE(direct.ok() && *direct == expected) << where << " direct conversion differs";
  }
}

TEST(UrlHost, KeepsTheParsedFormOfEachHostKind) {
  auto v4 = url::parse("http://0x7f.1/");
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(v4->host.kind, url::HostKind::ipv4);
  // Hexadecimal 0x7f is the first byte, and the last part fills the remaining three, so the
  // address is 127.0.0.1.
  EXPECT_EQ(v4->host.ipv4, 0x7F000001u);

  auto v6 = url::parse("http://[1:0::0:5:0.0.1.2]:8080/");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->host.kind, url::HostKind::ipv6);
  EXPECT_EQ(v6->host.ipv6, (std::array<uint16_t, 8>{1, 0, 0, 0, 0, 5, 0, 0x0102}));
  EXPECT_EQ(v6->port, std::optional<uint16_t>(8080));
  // The run of four zeros is shortened to "::"; the single zero after the 5 stays.
  EXPECT_EQ(v6->hostname(), "[1::5:0:102]");

  auto domain = url::parse("HTTPS://Api.Example.COM:443/a");
  ASSERT_TRUE(domain.ok());
  EXPECT_EQ(domain->host.kind, url::HostKind::domain);
  EXPECT_EQ(domain->host.name, "api.example.com");
  EXPECT_EQ(domain->port, std::nullopt);  // the default port is not kept

  // The scheme is not one of the special ones, so the host keeps its capitals and its percent
  // escape.
  auto opaque = url::parse("sc://H%41st/");
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(opaque->host.kind, url::HostKind::opaque);
  EXPECT_EQ(opaque->host.name, "H%41st");

  auto empty = url::parse("file:///etc");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->host.kind, url::HostKind::empty);

  auto none = url::parse("mailto:someone@example.com");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->host.kind, url::HostKind::none);
  EXPECT_EQ(none->opaque_path, std::optional<std::string>("someone@example.com"));
}

TEST(UrlHost, StrictDomainToAsciiAppliesStd3RulesAndLengths) {
  EXPECT_TRUE(url::domain_to_ascii("a_b.example", false).ok());
  EXPECT_FALSE(url::domain_to_ascii("a_b.example", true).ok());
  // One character over the 63 that DNS allows in a label; only strict mode refuses it.
  const std::string long_label(64, 'x');
  EXPECT_TRUE(url::domain_to_ascii(long_label + ".example", false).ok());
  EXPECT_FALSE(url::domain_to_ascii(long_label + ".example", true).ok());
  EXPECT_EQ(*url::domain_to_ascii("Bücher.example", true), "xn--bcher-kva.example");
}

TEST(UrlParts, SeparatesQueryAndFragmentAndDropsFragmentOnRequest) {
  auto u = url::parse("https://api.example.com/v1/items?page=2&sort=asc#top");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->query, std::optional<std::string>("page=2&sort=asc"));
  EXPECT_EQ(u->fragment, std::optional<std::string>("top"));
  // The argument leaves out the fragment, which is not part of what is sent to a server.
  EXPECT_EQ(u->href(true), "https://api.example.com/v1/items?page=2&sort=asc");
  EXPECT_EQ(u->path, (std::vector<std::string>{"v1", "items"}));

  auto bare = url::parse("https://api.example.com?#");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->query, std::optional<std::string>(""));  // present but empty
  // Both marks survive because query and fragment are present though empty, and the missing path
  // becomes "/".
  EXPECT_EQ(bare->href(), "https://api.example.com/?#");
}

TEST(FormDecoding, DecodesNamesAsFormsDo) {
  struct Case {
    std::string in, out;
  };
  // Plus signs turn into spaces before the escapes are decoded. Incomplete or malformed escapes
  // stay as text, and decoded bytes that are not valid UTF-8 become U+FFFD: in "a%C5b" only the
  // lone lead byte is replaced, and the "b" is kept.
  const Case cases[] = {
      {"access_token", "access_token"},
      {"a+b", "a b"},
      {"%41pi%4bey", "ApiKey"},
      {"x%2By", "x+y"},  // an escaped plus stays a plus
      {"%", "%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%C5%BC", "\xC5\xBC"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C5", "\xEF\xBF\xBD"},
      {"a%C5b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(url::form_urlencoded_decode_name(c.in), c.out) << c.in;
}

// A sequence that starts validly and breaks off counts as one error: E2 82 gives one replacement.
// A byte that cannot continue what came before counts alone: after ED only 80 to 9F may follow, so
// ED A0 80 gives three.
TEST(FormDecoding, ReplacesEachMaximalInvalidSequenceOnce) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"abc", "abc"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // valid three-byte sequence
      {"\xE2\x82", R},                   // truncated: one replacement
      {"\xE2\x82x", R + "x"},
      {"\xC0\xAF", R + R},                  // overlong lead is invalid on its own
      {"\xED\xA0\x80", R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // a byte-order mark is kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url::utf8_replace_invalid(c.in), c.out) << Json(url::utf8_replace_invalid(c.in)).dump();
    // In this table, text is valid exactly when the replacement leaves it unchanged.
    EXPECT_EQ(url::is_valid_utf8(c.in), c.in == c.out);
  }
  // The explicit length 6 is needed because the expected text begins with a NUL, where a plain C
  // string would end. "%g0" is no escape and stays.
  EXPECT_EQ(url::percent_decode("%00%2f%2F%g0"), std::string("\0//%g0", 6));
}

TEST(UrlParse, ReadsInvalidUtf8AsReplacementCharacters) {
  auto u = url::parse("https://example.com/\xFF?\xC5");
  ASSERT_TRUE(u.ok());
  // Each bad byte becomes U+FFFD, whose UTF-8 bytes EF BF BD are then percent-encoded, in the path
  // and in the query alike.
  EXPECT_EQ(u->href(), "https://example.com/%EF%BF%BD?%EF%BF%BD");
}

}  // namespace
