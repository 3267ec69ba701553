/*
 * Checks the standard and URL-safe Base64 forms: encoding there and back, and decoders that refuse
 * text not in canonical form.
 */
#include <gtest/gtest.h>

#include "util/base64.h"

using namespace vantel;

namespace {
std::string text(const std::optional<std::vector<std::uint8_t>>& b) {
  return b ? std::string(b->begin(), b->end()) : "<none>";
}
}  // namespace

TEST(Base64, StandardRoundTripsEveryLengthAndByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 37 leaves 1 when divided by 3, so the lengths 0, 37, 74 and onwards pass through all three
  // padding cases.
  for (std::size_t n = 0; n <= all.size(); n += 37)
    EXPECT_EQ(text(base64::decode(base64::encode(all.substr(0, n)))), all.substr(0, n));
  // The bits of FB FF split into 62, 63 and 60: the first two are where the alphabets differ, and
  // 60 is "8" in both.
  EXPECT_EQ(base64::encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64::encode_url("\xfb\xff"), "-_8");
}

TEST(Base64, DecodersRefuseAnythingButTheCanonicalForm) {
  struct Case {
    const char* in;
    const char* standard;
    const char* url;
  } cases[] = {
      {"", "", ""},
      {"YQ==", "a", "<none>"},
      {"YQ", "<none>", "a"},         // standard needs its padding, URL-safe has none
      {"YR==", "<none>", "<none>"},  // non-zero bits after the last byte
      {"YR", "<none>", "<none>"},
      {"YWI=", "ab", "<none>"},
      {"YWJ=", "<none>", "<none>"},
      {"Y", "<none>", "<none>"},
      {"YQ=", "<none>", "<none>"},
      {"Y===", "<none>", "<none>"},
      {"====", "<none>", "<none>"},
      {"YQ==YQ==", "<none>", "<none>"},
      {"+/8=", "\xfb\xff", "<none>"},
      {"-_8", "<none>", "\xfb\xff"},
      {"YW I=", "<none>", "<none>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(base64::decode(c.in)), c.standard) << c.in;
    EXPECT_EQ(text(base64::decode_url(c.in)), c.url) << c.in;
  }
}
