#include <gtest/gtest.h>

#include "commands/identity_token.h"
#include "commands/response_cache.h"
#include "commands/session.h"
#include "net_app.h"

using namespace nettest;
using namespace vantel;
using vantel::commands::decode_identity_token;

namespace {

std::string token_with_payload(const std::string& payload_segment) {
  return "eyJhbGciOiJub25lIn0." + payload_segment + ".sig";
}

}  // namespace

TEST(IdentityToken, DecodesOnlyWellFormedPayloadsWithAnIntegerExpiry) {
  const std::string good = base64::encode_url(R"({"exp":1900000000,"email":"ala@vantel.example"})");
  struct Case {
    std::string token;
    std::optional<std::int64_t> exp;
  } cases[] = {
      {token_with_payload(good), 1900000000},
      {"h." + good, 1900000000},                                             // two segments, no signature
      {token_with_payload(base64::encode_url(R"({"exp":17})") + "=="), 17},  // padding is removed first
      {token_with_payload(base64::encode_url(R"({"exp":-5})")), -5},
      {token_with_payload(base64::encode_url(R"({"exp":9223372036854775807})")), INT64_MAX},
      {token_with_payload(base64::encode_url(R"({"exp":9223372036854775808})")), std::nullopt},
      {token_with_payload(base64::encode_url(R"({"exp":1.7e9})")), std::nullopt},
      {token_with_payload(base64::encode_url(R"({"exp":1700000000.0})")), std::nullopt},
      {token_with_payload(base64::encode_url(R"({"exp":"1900000000"})")), std::nullopt},
      {token_with_payload(base64::encode_url(R"({"email":"a@b"})")), std::nullopt},
      {token_with_payload(base64::encode_url(R"([1,2])")), std::nullopt},
      {token_with_payload(base64::encode_url("not json")), std::nullopt},
      {token_with_payload(base64::encode(R"({"exp":1900000000,"n":"??>"})")), std::nullopt},  // "+" or "/" alphabet
      {token_with_payload("eyJleHAiOjF9" + std::string("X")), std::nullopt},                  // a length that cannot be
      {token_with_payload("eyJleHAiOjF9fR"), std::nullopt},  // bits left over after the last byte
      {"no-dots-at-all", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto claims = decode_identity_token(c.token);
    ASSERT_EQ(claims.has_value(), c.exp.has_value()) << c.token;
    if (claims) {
      EXPECT_EQ(claims->exp, *c.exp) << c.token;
    }
  }
  EXPECT_FALSE(decode_identity_token(std::nullopt));
  auto with_mail = decode_identity_token(token_with_payload(good));
  EXPECT_EQ(with_mail->email, "ala@vantel.example");
  auto mail_not_text = decode_identity_token(token_with_payload(base64::encode_url(R"({"exp":5,"email":7})")));
  EXPECT_FALSE(mail_not_text->email);
}

struct SessionRow : ::testing::Test {
  NetApp net{net::ClientExtras{}};
  sqlite3* db() {
    sqlite3* p = nullptr;
    net.app.state->db.with([&](db::Connection& c) { p = c.get(); });
    return p;
  }
  std::string row() {
    auto r = net.rows(
        "SELECT coalesce(email,'NULL') || ' ' || coalesce(expires_at,'NULL') || ' ' || "
        "coalesce(last_login,'NULL') || ' ' || updated_at FROM session");
    return r.empty() ? "none" : r[0];
  }
};

TEST_F(SessionRow, LastLoginMovesOnlyOnANewLogin) {
  using commands::save_session;
  // No row yet, valid token: a new login.
  ASSERT_TRUE(save_session(db(), "a@b", 2000, true, 1000).ok());
  EXPECT_EQ(row(), "a@b 2000 1000 1000");
  // Still valid by the row, refreshed token: last login kept.
  ASSERT_TRUE(save_session(db(), "a@b", 3000, true, 1500).ok());
  EXPECT_EQ(row(), "a@b 3000 1000 1500");
  // Logged out: expiry and e-mail cleared, last login kept.
  ASSERT_TRUE(save_session(db(), std::nullopt, std::nullopt, false, 1600).ok());
  EXPECT_EQ(row(), "NULL NULL 1000 1600");
  // NULL expiry in the row, valid token: a new login.
  ASSERT_TRUE(save_session(db(), "c@d", 5000, true, 1700).ok());
  EXPECT_EQ(row(), "c@d 5000 1700 1700");
  // The row's expiry has passed: a new login again.
  ASSERT_TRUE(save_session(db(), "c@d", 9000, true, 5000).ok());
  EXPECT_EQ(row(), "c@d 9000 5000 5000");
}

TEST_F(SessionRow, SessionUpdateReportsAndStoresTheLogin) {
  auto in =
      Json::parse(net.call("session_update", {{"token", identity_token({{"exp", std::time(nullptr) + 60}})}}).text);
  EXPECT_EQ(in, Json::parse(R"({"logged_in":true,"email":null})"));
  EXPECT_EQ(net.rows("SELECT coalesce(email,'NULL') FROM session"), std::vector<std::string>{"NULL"});
  auto login = net.rows("SELECT last_login FROM session");

  auto refreshed =
      net.call("session_update", {{"token", identity_token({{"exp", std::time(nullptr) + 120}, {"email", "a@b"}})}});
  EXPECT_EQ(refreshed.text, R"({"logged_in":true,"email":"a@b"})");
  EXPECT_EQ(net.rows("SELECT last_login FROM session"), login);

  for (Json args : {Json::object(), Json{{"token", nullptr}}, Json{{"token", "zepsuty"}}}) {
    EXPECT_EQ(net.call("session_update", args).text, R"({"logged_in":false,"email":null})") << args;
    auto status = Json::parse(net.call("app_status").text);
    EXPECT_EQ(status["logged_in"], false);
  }
  EXPECT_EQ(net.rows("SELECT last_login FROM session"), login);
  EXPECT_NE(net.call("session_update", {{"token", 5}}).text.find("invalid args `token`"), std::string::npos);
}

TEST_F(SessionRow, AppStatusSkipsWhatAnUnusableLockHoldsAndNeverRejects) {
  auto fresh = Json::parse(net.call("app_status").text);
  EXPECT_EQ(fresh.dump(),
            R"({"online":true,"checked_at":0,"logged_in":false,"email":null,"cache_entries":0,"last_fetch":null})");

  net.log_in(3600, "ala@vantel.example");
  net.app.state->db.with([](db::Connection& c) {
    (void)commands::cache_put(c.get(), "https://api.vantel.example/a", 200, std::nullopt, {1}, 1234);
  });
  net.app.state->online = false;
  net.app.state->checked_at = 77;
  auto full = Json::parse(net.call("app_status").text);
  EXPECT_EQ(
      full.dump(),
      R"({"online":false,"checked_at":77,"logged_in":true,"email":"ala@vantel.example","cache_entries":1,"last_fetch":1234})");

  // A holder that failed leaves the database lock unusable: the status
  // still answers, with no cache figures, and the login still counts.
  EXPECT_THROW(net.app.state->db.with([](db::Connection&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  auto no_db = Json::parse(net.call("app_status").text);
  EXPECT_EQ(no_db["cache_entries"], 0);
  EXPECT_TRUE(no_db["last_fetch"].is_null());
  EXPECT_EQ(no_db["logged_in"], true);
  // session_update still answers and still records the claims.
  EXPECT_EQ(net.call("session_update", Json::object()).text, R"({"logged_in":false,"email":null})");
  EXPECT_EQ(Json::parse(net.call("app_status").text)["logged_in"], false);

  EXPECT_THROW(net.app.state->session.with([](auto&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  auto no_session = net.call("session_update", {{"token", identity_token({{"exp", std::time(nullptr) + 60}})}});
  EXPECT_EQ(no_session.text, R"({"logged_in":true,"email":null})");
  EXPECT_EQ(Json::parse(net.call("app_status").text)["logged_in"], false);
}

TEST(CacheKey, DropsTheFragmentAndAnyQueryThatNamesACredential) {
  struct Case {
    const char* url;
    const char* key;
  } cases[] = {
      {"https://a.example/p?page=2&sort=asc#x", "https://a.example/p?page=2&sort=asc"},
      {"https://a.example/p?q=tokenizer", "https://a.example/p?q=tokenizer"},
      {"https://a.example/p?Token=1", "https://a.example/p"},
      {"https://a.example/p?monkey=1", "https://a.example/p"},
      {"https://a.example/p?a=1&&X-Amz-Signature=z", "https://a.example/p"},
      {"https://a.example/p?apiKey", "https://a.example/p"},
      {"https://a.example/p?%41uth=1", "https://a.example/p"},
      {"https://a.example/p?pass+word=1", "https://a.example/p?pass+word=1"},
      {"https://a.example/p?x=token", "https://a.example/p?x=token"},
      {"https://a.example/p?", "https://a.example/p?"},
      {"https://a.example/p?code#frag", "https://a.example/p"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    EXPECT_EQ(commands::cache_key(*u), c.key) << c.url;
  }
}

TEST_F(SessionRow, CacheKeepsTheNewest200AndReplacesByKey) {
  sqlite3* d = db();
  for (int i = 0; i < 201; ++i)
    ASSERT_TRUE(commands::cache_put(d, "k" + std::to_string(i), 200, "t", {1}, 1000 + i / 2).value());
  auto left = net.rows("SELECT url FROM cache ORDER BY rowid LIMIT 1");
  EXPECT_EQ(left, std::vector<std::string>{"k1"});
  EXPECT_EQ(net.rows("SELECT COUNT(*) FROM cache")[0], "200");
  ASSERT_TRUE(commands::cache_put(d, "k5", 201, std::nullopt, {1, 2}, 5000).value());
  EXPECT_EQ(
      net.rows(
          "SELECT status || ' ' || length(body) || ' ' || coalesce(content_type,'NULL') FROM cache WHERE url = 'k5'"),
      std::vector<std::string>{"201 2 NULL"});
  EXPECT_EQ(net.rows("SELECT COUNT(*) FROM cache")[0], "200");
  EXPECT_FALSE(commands::cache_put(d, "big", 200, std::nullopt, std::vector<std::uint8_t>(1'000'001), 6000).value());
  EXPECT_TRUE(commands::cache_put(d, "edge", 200, std::nullopt, std::vector<std::uint8_t>(1'000'000), 6000).value());
}
