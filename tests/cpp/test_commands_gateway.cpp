/*
 * Drives the `aws_fetch` command of a whole app against a loopback HTTPS server and checks three
 * things: the messages a page receives (a head, chunks, then an end or an error), the requests the
 * server recorded, and the rows left in the connection log and the cache. Gateway sets up the
 * server's routes and the app; Redirects adds hops, and Cancelling puts the app behind a CONNECT
 * proxy whose open tunnels can be counted. Streams are paced by gates and latches, which have to
 * be released before the server stops. The tests at the end build their own app, to control how it
 * connects.
 */
#include <gtest/gtest.h>

#include <thread>

#include "commands/gateway_flow.h"
#include "commands/gateway_streams.h"
#include "commands/response_cache.h"
#include "net_app.h"
#include "support/connect_proxy.h"

using namespace nettest;
using namespace std::chrono_literals;
using vantel::testing::Latch;
using vantel::testing::PieceGate;

namespace {

// Addresses on this host need a login, and their complete successful GET answers may be cached.
const std::string kApi = "https://api.vantel.example";
// The sign-in host is reachable without a login, and its answers are not cached.
const std::string kSignIn = "https://logowanie.vantel.example";

// The base of the fixtures below. `loop` is declared before `net`, so the server outlives the app
// even without the explicit reset in TearDown.
struct Gateway : ::testing::Test {
  Loopback loop;
  std::unique_ptr<NetApp> net;

  void SetUp() override {
    ASSERT_TRUE(loop.server);
    auto& h = loop.http();
    h.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    h.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "application/octet-stream");
    });
    // A success without a body: the page should get a head and an end with no chunk between them.
    h.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    h.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok", 302); });
    // Redirects to itself for ever, so only the client's own limit can end the call.
    h.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    h.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      // HTTP allows no body with 204 and 304, so these two are sent without one.
      if (res.status != 304 && res.status != 204) res.set_content("s", "text/plain");
    });
    // Answers with exactly as many bytes as the address asks for, which lets the cache test sit on
    // either side of its size limit.
    h.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
    });
    h.Get("/odd-headers", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Plain", "zwykly");
      // The value holds bytes outside ASCII, the kind of header the head message is expected to
      // leave out.
      res.set_header("X-Polish", "zażółć");
      res.set_header("X-Twice", "1");
      // A second header of the same name is added beside the first, not put in its place.
      res.set_header("X-Twice", "2");
      res.set_content("{}", "application/json");
    });
    loop.start();
    net = std::make_unique<NetApp>(loop.extras());
    ASSERT_TRUE(net->app.state);
  }
  // The app goes first, while the server it may still be talking to is running.
  void TearDown() override { net.reset(); }

  // Expects the head as the first message. -1 stands for a call that sent nothing and equals no
  // HTTP status, so a comparison fails cleanly instead of reading from an empty vector.
  int status_of(const std::vector<Json>& m) { return m.empty() ? -1 : m.front()["status"].get<int>(); }
};

// Every case asks the loopback server, whatever the host, so a 200 shows that the address was let
// through. The scheme must be https, the port 443 whether written or not, and no user or password
// may be given. Host names match in any letter case, but a trailing dot, a longer name around an
// allowed one, or the bare "execute-api" domain with no label in front is refused. An address
// without a scheme is malformed, giving 400, not 403.
TEST_F(Gateway, AllowListDecidesWhichAddressesAreCarried) {
  net->log_in();
  struct Case {
    std::string url;
    int status;
    // "?" is logged when the address has no host at all, as with mailto.
    std::string refused_host;  // the "odmowa" row's host, when refused
  } cases[] = {
      {kApi + "/ok", 200, ""},
      {"https://api.vantel.example:443/ok", 200, ""},
      {"https://API.Vantel.EXAMPLE/ok", 200, ""},
      {"https://x.execute-api.eu-central-1.amazonaws.com/ok", 200, ""},
      {"https://żółw.lambda-url.eu-central-1.on.aws/ok", 200, ""},
      {"https://cognito-idp.eu-central-1.amazonaws.com/ok", 200, ""},
      {"https://abc.auth.eu-central-1.amazoncognito.com/ok", 200, ""},
      {"https://api.vantel.example:8443/ok", 403, "api.vantel.example"},
      {"http://api.vantel.example/ok", 403, "api.vantel.example"},
      {"https://ala@api.vantel.example/ok", 403, "api.vantel.example"},
      {"https://:haslo@api.vantel.example/ok", 403, "api.vantel.example"},
      {"https://execute-api.eu-central-1.amazonaws.com/ok", 403, "execute-api.eu-central-1.amazonaws.com"},
      {"https://api.vantel.example./ok", 403, "api.vantel.example."},
      {"https://api.vantel.example.evil.example/ok", 403, "api.vantel.example.evil.example"},
      {"https://xapi.vantel.example/ok", 403, "xapi.vantel.example"},
      {"mailto:ala@vantel.example", 403, "?"},
      {"api.vantel.example/ok", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // All cases share one app and one log, so the refusal is recognised by the row it adds to the
    // count taken before the call.
    auto before = net->rows("SELECT detail FROM connection_log WHERE state = 'odmowa'").size();
    auto m = net->fetch_all(aws_request(c.url));
    ASSERT_EQ(status_of(m), c.status);
    auto refusals = net->rows("SELECT detail FROM connection_log WHERE state = 'odmowa' ORDER BY id");
    if (c.status == 403) {
      ASSERT_EQ(refusals.size(), before + 1);
      EXPECT_EQ(refusals.back(), "host spoza listy: " + c.refused_host);
      // m[1] is the single chunk of the refusal; chunk data travels as base64, so the expected
      // JSON is encoded for the comparison.
      EXPECT_EQ(m[1]["b64"],
                vantel::base64::encode(std::string(
                    R"({"error":"adres_zablokowany","message":"Aplikacja łączy się tylko z serwerami vantel."})")));
      // To the page a refusal looks like an ordinary answer from a server, with a head, one chunk
      // and an end, not like a failed command.
      EXPECT_EQ(types_of(m), (std::vector<std::string>{"head", "chunk", "end"}));
      EXPECT_EQ(m[0]["status_text"], "");
      EXPECT_EQ(m[0]["headers"], Json::parse(R"([["content-type","application/json; charset=utf-8"]])"));
    } else {
      // Neither an answered call nor a malformed address, which gives 400, adds a refusal row.
      EXPECT_EQ(refusals.size(), before);
    }
  }
}

TEST_F(Gateway, OfflineIsRefusedBeforeTheLoginIsAskedForAndSignInNeedsNoLogin) {
  // The app is both offline and logged out here, so getting 503 and not 401 shows which check
  // comes first.
  net->app.state->online = false;
  auto offline = net->fetch_all(aws_request(kApi + "/ok"));
  EXPECT_EQ(status_of(offline), 503);
  EXPECT_EQ(body_of(offline), R"({"error":"brak_internetu","message":"Brak dostępu do internetu."})");

  net->app.state->online = true;
  auto no_login = net->fetch_all(aws_request(kApi + "/ok"));
  EXPECT_EQ(status_of(no_login), 401);
  EXPECT_EQ(body_of(no_login), R"({"error":"zaloguj_sie","message":"Zaloguj się, żeby połączyć się z vantel."})");
  // Both refusals above were made up by the app itself; no request had left it yet.
  EXPECT_EQ(loop.server->request_count(), 0u);

  auto sign_in = net->fetch_all(aws_request(kSignIn + "/ok"));
  EXPECT_EQ(status_of(sign_in), 200);
  EXPECT_EQ(body_of(sign_in), "ok");

  // A login that expires this very second is no login.
  net->call("session_update", {{"token", identity_token({{"exp", std::time(nullptr)}})}});
  // By the time of the check the clock shows `exp` or later, so 401 means that a login is valid
  // only while its expiry lies strictly in the future.
  EXPECT_EQ(status_of(net->fetch_all(aws_request(kApi + "/ok"))), 401);
}

// `values` returns every occurrence of a header, so comparing with a one-element vector shows both
// that the right value was sent and that the page's own was replaced, not joined by a second line.
TEST_F(Gateway, SendsTheSitesOriginAndRefererAndNeverThePagesCookie) {
  net->log_in();
  // A mix of headers the app drops or sets itself, written in differing letter case, and ordinary
  // ones that have to pass through. "X-Twice" comes twice to check that repeats survive.
  Json headers = Json::parse(R"([
    ["Cookie", "sesja=1"], ["Origin", "https://evil.example"], ["REFERER", "https://evil.example/x"],
    ["Host", "evil.example"], ["Accept-Encoding", "gzip"], ["Connection", "close"],
    ["X-Twice", "a"], ["x-twice", "b"], ["Authorization", "Bearer t"], ["Content-Type", "text/plain"]
  ])");
  auto m = net->fetch_all(aws_request(kApi + "/echo", "POST", headers, vantel::base64::encode("treść")));
  ASSERT_EQ(status_of(m), 200);
  EXPECT_EQ(body_of(m), "treść");
  // The server records requests in the order it reads them, so the last one is this call's.
  auto seen = loop.server->requests().back();
  EXPECT_EQ(seen.values("Origin"), std::vector<std::string>{"https://vantel.example"});
  EXPECT_EQ(seen.values("Referer"), std::vector<std::string>{"https://vantel.example/"});
  EXPECT_TRUE(seen.values("Cookie").empty());
  // The page asked for gzip, yet the header is not sent at all, not even with another value.
  EXPECT_TRUE(seen.values("Accept-Encoding").empty());
  // The host comes from the address being fetched and not from the header the page supplied.
  EXPECT_EQ(seen.values("Host"), std::vector<std::string>{"api.vantel.example"});
  EXPECT_EQ(seen.values("X-Twice"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seen.values("Authorization"), std::vector<std::string>{"Bearer t"});
  EXPECT_EQ(seen.values("User-Agent"), std::vector<std::string>{"vantel-desktop/0.2.1"});
  EXPECT_EQ(seen.values("Accept"), std::vector<std::string>{"*/*"});
  EXPECT_EQ(seen.values("Content-Type"), std::vector<std::string>{"text/plain"});
}

// These errors come back as the result of the command itself, before any head, unlike refusals and
// network failures, which arrive as messages on the channel.
TEST_F(Gateway, MalformedMethodOrBodyRejectTheCallWithoutAnyMessage) {
  net->log_in();
  // `fetch` returns without waiting for the end of the stream, which is what is needed here: a
  // rejected call has no end message to wait for.
  auto bad_method = net->fetch(aws_request(kApi + "/ok", "GE T"), 1);
  auto r1 = bad_method.done.get();
  EXPECT_FALSE(r1.ok());
  EXPECT_EQ(r1.text, "zła metoda");
  // "YQ" is base64 without its padding (the full form is "YQ=="), and is turned down as a
  // malformed body.
  auto bad_body = net->fetch(aws_request(kApi + "/echo", "POST", Json::array(), "YQ"), 2);
  auto r2 = bad_body.done.get();
  EXPECT_EQ(r2.text, "zła treść zapytania");
  // Made by hand, because the `fetch` helper takes a stream number and this call has to lack one.
  // Channel 99 is picked here so that its messages can be looked up below.
  auto no_id = net->call_async("aws_fetch", {{"req", aws_request(kApi + "/ok")}, {"onEvent", {{"__channel", 99}}}});
  auto r3 = no_id.get();
  EXPECT_NE(r3.text.find("invalid args `streamId`"), std::string::npos) << r3.text;
  // The three results have been collected by now, so an empty channel means that nothing was sent
  // and not that it is still on its way.
  EXPECT_TRUE(net->host.messages("p1", bad_method.channel).empty());
  EXPECT_TRUE(net->host.messages("p1", bad_body.channel).empty());
  EXPECT_TRUE(net->host.messages("p1", 99).empty());
  // A header the wire cannot carry fails as a sending failure of its own.
  auto m = net->fetch_all(aws_request(kApi + "/ok", "GET", Json::parse(R"([["X-Bad", "a\nb"]])")));
  EXPECT_EQ(status_of(m), 502);
}

TEST_F(Gateway, HeadShowsTheFinalAnswerWithStandardPhrasesAndOnlyPrintableValues) {
  net->log_in();
  // One head only, that of "/ok": the 302 on the way is followed without the page seeing it.
  auto redirected = net->fetch_all(aws_request(kApi + "/redirect"));
  EXPECT_EQ(status_of(redirected), 200);
  EXPECT_EQ(redirected[0]["status_text"], "OK");
  EXPECT_EQ(body_of(redirected), "ok");

  // 299 has no standard phrase, so the text stays empty; whatever the server wrote after the
  // number is not passed on.
  auto odd = net->fetch_all(aws_request(kApi + "/status/299"));
  EXPECT_EQ(status_of(odd), 299);
  EXPECT_EQ(odd[0]["status_text"], "");
  EXPECT_EQ(net->fetch_all(aws_request(kApi + "/status/404"))[0]["status_text"], "Not Found");

  auto h = net->fetch_all(aws_request(kApi + "/odd-headers"));
  // Kept as a list of pairs, not a map, because "x-twice" has to be found with both of its values.
  // Names arrive in lower case, whatever the server sent.
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& p : h[0]["headers"]) pairs.emplace_back(p[0], p[1]);
  auto has = [&](const std::string& n, const std::string& v) {
    return std::find(pairs.begin(), pairs.end(), std::make_pair(n, v)) != pairs.end();
  };
  EXPECT_TRUE(has("x-plain", "zwykly"));
  EXPECT_TRUE(has("x-twice", "1"));
  EXPECT_TRUE(has("x-twice", "2"));
  EXPECT_TRUE(has("content-type", "application/json"));
  // The whole header is missing, name included; it is not passed on with a damaged or emptied
  // value.
  for (const auto& [n, v] : pairs) EXPECT_NE(n, "x-polish");

  // A redirect loop ends in the client's own failure.
  EXPECT_EQ(status_of(net->fetch_all(aws_request(kApi + "/loop"))), 502);
}

TEST_F(Gateway, CachesOnlyCompleteSuccessfulApiReadsWithinTheBound) {
  net->log_in();
  // Counts every row in the cache, so one stray entry from any call so far shows up.
  auto count = [&] { return std::stoi(net->rows("SELECT COUNT(*) FROM cache")[0]); };

  // This and the four calls after it each lack one condition for caching: a HEAD request, an empty
  // body, a 304, the sign-in host, and a POST.
  EXPECT_EQ(types_of(net->fetch_all(aws_request(kApi + "/ok", "HEAD"))), (std::vector<std::string>{"head", "end"}));
  EXPECT_EQ(types_of(net->fetch_all(aws_request(kApi + "/empty"))), (std::vector<std::string>{"head", "end"}));
  net->fetch_all(aws_request(kApi + "/status/304"));
  net->fetch_all(aws_request(kSignIn + "/ok"));
  net->fetch_all(aws_request(kApi + "/echo", "POST", Json::array(), vantel::base64::encode("x")));
  EXPECT_EQ(count(), 0);

  // One byte over the limit of 1000000. The page still gets the whole body and a normal end; only
  // the cache goes without it.
  auto big = net->fetch_all(aws_request(kApi + "/bytes/1000001"));
  EXPECT_EQ(body_of(big).size(), 1000001u);
  EXPECT_EQ(types_of(big).back(), "end");
  EXPECT_EQ(count(), 0);

  // Exactly at the limit, so it is stored. The address kept as the key has lost both the
  // `access_Token` parameter and the fragment, so the secret does not reach the database.
  net->fetch_all(aws_request(kApi + "/bytes/1000000?access_Token=s3cret#frag"));
  EXPECT_EQ(net->rows("SELECT url FROM cache"), std::vector<std::string>{kApi + "/bytes/1000000"});
  EXPECT_EQ(net->rows("SELECT length(body) || ' ' || status || ' ' || content_type FROM cache"),
            std::vector<std::string>{"1000000 200 application/octet-stream"});

  // The word "token" inside a parameter's value is no reason to strip it: the address is stored
  // with its query whole.
  net->fetch_all(aws_request(kApi + "/ok?q=tokenizer"));
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(net->rows("SELECT url FROM cache WHERE CAST(body AS TEXT) = 'ok'"),
            std::vector<std::string>{kApi + "/ok?q=tokenizer"});
  // The command's result is JSON text, and its entry count has to agree with the two rows seen in
  // the table.
  auto status = Json::parse(net->call("app_status").text);
  EXPECT_EQ(status["cache_entries"], 2);
  EXPECT_TRUE(status["last_fetch"].is_number_integer());
}

// Two ways for a body to stop short. "/broken" is a chunked answer that never gets its closing
// chunk; "/short" declares a length and delivers less. Both begin with a 200 that the page has
// already seen, so the failure can only be told by a closing error message.
TEST_F(Gateway, AnAnswerThatBreaksOffAfterItsHeadEndsInAnErrorAndIsNotCached) {
  net->log_in();
  auto gate = std::make_shared<PieceGate>();
  loop.http().Get("/broken", [gate](const httplib::Request&, httplib::Response& res) {
    PieceGate::serve(gate, res, "text/plain");
  });
  // A length of 1000 promised, 51 bytes sent, then the connection closes.
  loop.http().Get("/short", [](const httplib::Request&, httplib::Response& res) {
    // The provider is called again with the offset reached so far. At 0 it writes 51 bytes; at 51
    // it returns false, which makes the server give up the connection with 949 bytes still owed.
    res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset != 0) return false;
      return sink.write(std::string(51, 'k').data(), 51);
    });
  });
  // Pieces wait in the gate's queue, so they can be put in before the request is made; the handler
  // then finds the text first and the drop after it.
  gate->push("part");
  gate->drop();
  for (auto [path, body] : {std::pair<std::string, std::string>{"/broken", "part"}, {"/short", std::string(51, 'k')}}) {
    SCOPED_TRACE(path);
    auto m = net->fetch_all(aws_request(kApi + path));
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(status_of(m), 200);
    EXPECT_EQ(m.back(), Json::parse(R"({"type":"error","message":"Połączenie z serwerem vantel zostało przerwane."})"));
    // Skips the head at the front and the error at the back; `i + 1` avoids subtracting from an
    // unsigned size.
    for (std::size_t i = 1; i + 1 < m.size(); ++i) EXPECT_EQ(m[i]["type"], "chunk");
    EXPECT_EQ(body_of(m), body);
  }
  // Neither partial body may be stored, although the status was 200.
  EXPECT_EQ(net->rows("SELECT COUNT(*) FROM cache")[0], "0");
}

// --- redirects ---

struct Redirects : Gateway {
  // The base goes first, since it creates the server and the app used here.
  void SetUp() override {
    Gateway::SetUp();
    auto& h = loop.http();
    // /go?code=N&to=ADDRESS answers N with that Location.
    auto go = [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.get_param_value("code"));
      res.set_header("Location", req.get_param_value("to"));
    };
    h.Get("/go", go);
    h.Post("/go", go);
    h.Put("/go", go);
    // What the last hop received.
    auto seen = [](const httplib::Request& req, httplib::Response& res) {
      // Sends back what the server received as the body, so a test can read the last request from
      // the page's side, after the redirects have been followed.
      Json j = {{"method", req.method},
                {"host", req.get_header_value("Host")},
                {"body", req.body},
                {"type", req.get_header_value("Content-Type")},
                {"auth", req.get_header_value("Authorization")}};
      res.set_content(j.dump(), "application/json");
    };
    h.Get("/seen", seen);
    h.Post("/seen", seen);
    h.Put("/seen", seen);
    // The number in the path is the count of redirects still to come: "/chain/2" leads to
    // "/chain/1", then "/chain/0", which answers with the text.
    h.Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) return res.set_content("koniec", "text/plain");
      res.set_redirect("/chain/" + std::to_string(n - 1), 302);
    });
    net->log_in();
  }
  static std::string go(const std::string& origin, int code, const std::string& to) {
    // `to` has to be percent-encoded because it may be an address with a query of its own: in a
    // nested `go`, the inner "&to=" would otherwise be read as a parameter of the outer one.
    return origin + "/go?code=" + std::to_string(code) + "&to=" + httplib::detail::encode_query_param(to);
  }
};

// The first address in every case is allowed and only the target of a redirect is not, so the
// check has to be repeated for each hop. One case has two hops, with the forbidden address behind
// an allowed redirect.
TEST_F(Redirects, AHopOffTheAllowListIsRefusedAndNothingIsSentToIt) {
  Json form = Json::parse(R"([["Content-Type", "application/x-www-form-urlencoded"]])");
  struct Case {
    std::string url;
    std::string method;
    std::string refused_host;
  } cases[] = {
      {go(kApi, 302, "http://api.vantel.example/seen"), "GET", "api.vantel.example"},
      {go(kSignIn, 307, "https://evil.example/seen"), "POST", "evil.example"},
      {go(kApi, 308, "https://api.vantel.example:8443/seen"), "PUT", "api.vantel.example"},
      {go(kApi, 301, "https://ala:x@api.vantel.example/seen"), "GET", "api.vantel.example"},
      {go(kApi, 303, "//xapi.vantel.example/seen"), "POST", "xapi.vantel.example"},
      {go(kApi, 302, go(kApi, 307, "https://evil.example/seen")), "GET", "evil.example"},
      {go(kApi, 302, "mailto:ala@vantel.example"), "GET", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The requests before the call, so that only those this case caused are examined afterwards.
    auto before = loop.server->requests();
    // A GET goes without a body. The others carry what looks like a login form, the kind of
    // content that must not follow a redirect to a strange host.
    Json body = c.method == "GET" ? Json(nullptr) : Json(vantel::base64::encode("user=ala&password=tajne"));
    auto m = net->fetch_all(aws_request(c.url, c.method, form, body));
    // Exactly these three messages: the redirect that led to the refusal leaves no trace of its
    // own on the channel.
    ASSERT_EQ(types_of(m), (std::vector<std::string>{"head", "chunk", "end"}));
    EXPECT_EQ(status_of(m), 403);
    EXPECT_EQ(body_of(m), R"({"error":"adres_zablokowany","message":"Aplikacja łączy się tylko z serwerami vantel."})");
    EXPECT_EQ(net->rows("SELECT detail FROM connection_log WHERE state = 'odmowa' ORDER BY id DESC LIMIT 1"),
              std::vector<std::string>{"host spoza listy: " + c.refused_host});
    // Every host reaches the loopback server: only the hops on the list did.
    for (std::size_t i = before.size(); i < loop.server->requests().size(); ++i)
      EXPECT_EQ(loop.server->requests()[i].path.rfind("/go?", 0), 0u) << loop.server->requests()[i].path;
  }
}

TEST_F(Redirects, HopsOnTheListFollowTheBrowsersMethodAndBodyRules) {
  Json headers = Json::parse(R"([["Content-Type", "text/plain"], ["Authorization", "Bearer t"]])");
  const std::string lambda = "https://x.lambda-url.eu-central-1.on.aws";
  // The last four members are what the final hop should have received. A POST becomes a GET on 301
  // and 302, and 303 turns a PUT into one too; the body and its Content-Type are then dropped
  // together. A PUT through 302 keeps its method and body, as does anything through 307 or 308.
  struct Case {
    int code;
    std::string method, to;
    std::string method_seen, body_seen, type_seen, auth_seen;
  } cases[] = {
      {301, "POST", "/seen", "GET", "", "", "Bearer t"},
      {302, "POST", "/seen", "GET", "", "", "Bearer t"},
      {302, "PUT", "/seen", "PUT", "treść", "text/plain", "Bearer t"},
      {303, "PUT", "/seen", "GET", "", "", "Bearer t"},
      {307, "POST", "/seen", "POST", "treść", "text/plain", "Bearer t"},
      {308, "PUT", "/seen", "PUT", "treść", "text/plain", "Bearer t"},
      // To another origin on the list the page's authorization stays behind.
      {307, "POST", lambda + "/seen", "POST", "treść", "text/plain", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.method + " " + c.to);
    auto m = net->fetch_all(aws_request(go(kApi, c.code, c.to), c.method, headers, vantel::base64::encode("treść")));
    ASSERT_EQ(status_of(m), 200);
    auto seen = Json::parse(body_of(m));
    EXPECT_EQ(seen["method"], c.method_seen);
    EXPECT_EQ(seen["body"], c.body_seen);
    EXPECT_EQ(seen["type"], c.type_seen);
    EXPECT_EQ(seen["auth"], c.auth_seen);
  }
  // Ten redirects in a row are followed; the eleventh fails the call.
  auto ten = net->fetch_all(aws_request(kApi + "/chain/10"));
  EXPECT_EQ(status_of(ten), 200);
  EXPECT_EQ(body_of(ten), "koniec");
  EXPECT_EQ(status_of(net->fetch_all(aws_request(kApi + "/chain/11"))), 502);
}

// A hop gets the checks of a first address: logged out, a sign-in host's
// redirect to the API is the login refusal and nothing reaches the API; and
// whether an answer is cached follows the hop that gave it.
TEST_F(Redirects, EveryHopIsCheckedForTheLoginAndCachedByItsOwnHostClass) {
  auto cached = [&] { return net->rows("SELECT COUNT(*) FROM cache")[0]; };
  // The API host only redirects and the sign-in host gives the answer, so nothing is stored. The
  // call after it goes the other way round and adds the first entry.
  auto m = net->fetch_all(aws_request(go(kApi, 302, kSignIn + "/ok")));
  EXPECT_EQ(body_of(m), "ok");
  EXPECT_EQ(cached(), "0");
  m = net->fetch_all(aws_request(go(kSignIn, 302, kApi + "/ok")));
  EXPECT_EQ(body_of(m), "ok");
  EXPECT_EQ(cached(), "1");

  // A null token logs the app out; the redirect that worked a moment ago now has to stop at the
  // login check.
  net->call("session_update", {{"token", nullptr}});
  std::size_t before = loop.server->request_count();
  m = net->fetch_all(aws_request(go(kSignIn, 302, kApi + "/seen")));
  EXPECT_EQ(status_of(m), 401);
  EXPECT_EQ(Json::parse(body_of(m))["error"], "zaloguj_sie");
  EXPECT_EQ(loop.server->request_count(), before + 1);  // the sign-in hop only
}

// --- cancellation ---

struct ProxyEnv {
  // Remembers what was set, so that the destructor can take the variables out again and later
  // tests in the same process do not run through a proxy that is gone.
  std::vector<std::string> names;
  // Returns the object itself, so several variables can be set in one statement.
  ProxyEnv& set(const std::string& n, const std::string& v) {
    setenv(n.c_str(), v.c_str(), 1);
    names.push_back(n);
    return *this;
  }
  ~ProxyEnv() {
    for (auto& n : names) unsetenv(n.c_str());
  }
};

// Through a CONNECT proxy, which shows when the client lets a connection go.
struct Cancelling : Gateway {
  // Shared with the handlers, which hold their own references and may still be running when a test
  // body has ended. There are two gates so that two streams can be driven apart from each other.
  std::shared_ptr<PieceGate> gate = std::make_shared<PieceGate>();
  std::shared_ptr<PieceGate> gate2 = std::make_shared<PieceGate>();
  // Keeps "/hang" from answering until TearDown opens it.
  std::shared_ptr<Latch> hold = std::make_shared<Latch>();
  std::unique_ptr<vantel::testing::ConnectProxy> proxy;
  ProxyEnv env;

  void SetUp() override {
    Gateway::SetUp();
    loop.http().Get("/live", [g = gate](const httplib::Request&, httplib::Response& res) {
      PieceGate::serve(g, res, "text/event-stream");
    });
    loop.http().Get("/live2", [g = gate2](const httplib::Request&, httplib::Response& res) {
      PieceGate::serve(g, res, "text/event-stream");
    });
    loop.http().Get("/hang", [h = hold](const httplib::Request&, httplib::Response& res) {
      // The limit only matters if the latch is not opened; it stops a failed run from hanging for
      // good.
      h->wait(60s);
      res.set_content("late", "text/plain");
    });
    // Slow enough that a cancel sent right after the call normally comes before the answer.
    loop.http().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(200ms);
      res.set_content("za późno", "text/plain");
    });
    proxy = std::make_unique<vantel::testing::ConnectProxy>(loop.server->port());
    // Set before the app that is meant to use it is created below.
    env.set("HTTPS_PROXY", proxy->url());
    vantel::net::ClientExtras extras;
    // Only the CA is passed on. The way to the loopback server is the proxy's business in this
    // fixture, and its tunnels are what the tests count.
    extras.ca_file = loop.certs->ca_file.string();
    // Takes the place of the app the base fixture made, which has no proxy.
    net = std::make_unique<NetApp>(extras);
    net->log_in();
  }
  // The order matters: first free the handlers waiting on the gates or the latch, then let the app
  // go, and only then the proxy its connections run through.
  void TearDown() override {
    // Let the server's handlers go before it stops.
    gate->drop();
    gate2->drop();
    hold->open();
    Gateway::TearDown();
    proxy.reset();
  }
  // Also checks that the command succeeds with a null result. That holds for a stream that has
  // already finished or whose call has not been taken up yet, so cancelling is not an error in
  // either case.
  void cancel(std::uint32_t id, const std::string& page = "p1") {
    auto r = net->call("aws_cancel", {{"streamId", id}}, page);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.text, "null");
  }
  // Asks for at least `n` messages, because more may arrive between the event waited for and the
  // check.
  bool wait_messages(const NetApp::Fetch& f, std::size_t n) {
    return net->host.wait([&] { return net->host.count(f.page, f.channel) >= n; });
  }
  // Closing a connection takes a moment to reach the proxy, so this polls for up to 500 * 10 ms =
  // 5 s. The count is read once more at the end, so running out of time gives false.
  bool tunnels_fall_to(int n) {
    for (int i = 0; i < 500 && proxy->open_tunnels() != n; ++i) std::this_thread::sleep_for(10ms);
    return proxy->open_tunnels() == n;
  }
};

// The server stays silent throughout: only stopping the transfer itself
// ends these streams.
TEST_F(Cancelling, BeforeTheHeadTheTransferStopsAtOnceThoughTheServerIsSilent) {
  auto f = net->fetch(aws_request(kApi + "/hang"), 1);
  while (loop.server->request_count() == 0) std::this_thread::sleep_for(5ms);
  // The request has reached the server and its tunnel is open, so the later fall to 0 is a real
  // change and not the state from before the call.
  ASSERT_EQ(proxy->open_tunnels(), 1);
  cancel(1);
  // Five seconds is far less than the 60 the handler would wait, so finishing in time cannot be
  // the server's doing.
  ASSERT_EQ(f.done.wait_for(5s), std::future_status::ready);
  // A cancelled call counts as finished without an error, and the page hears nothing more about
  // it.
  EXPECT_TRUE(f.done.get().ok());
  EXPECT_TRUE(net->host.messages("p1", f.channel).empty());
  EXPECT_TRUE(tunnels_fall_to(0));
}

TEST_F(Cancelling, MidStreamTheTransferStopsAtOnceThoughTheServerIsSilent) {
  auto f = net->fetch(aws_request(kApi + "/live"), 7);
  gate->push("one");
  // Waits for the head and the first chunk, so that the cancel falls in the middle of the body.
  // Nothing more is pushed after that.
  ASSERT_TRUE(wait_messages(f, 2));
  cancel(7);
  ASSERT_EQ(f.done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.done.get().ok());
  auto m = net->host.messages("p1", f.channel);
  // Neither an end nor an error follows: the page asked for the stop itself, and a partial body
  // must not look complete.
  EXPECT_EQ(types_of(m), (std::vector<std::string>{"head", "chunk"}));
  EXPECT_EQ(body_of(m), "one");
  EXPECT_TRUE(tunnels_fall_to(0));
  EXPECT_EQ(net->rows("SELECT COUNT(*) FROM cache")[0], "0");
}

TEST_F(Cancelling, APageThatGoesAwayStopsItsStreamsAndNoOtherPages) {
  // Both pages use stream number 1, so a number alone is not enough to tell which stream to stop.
  auto gone = net->fetch(aws_request(kApi + "/live"), 1, "gone");
  auto stays = net->fetch(aws_request(kApi + "/live2"), 1, "stays");
  ASSERT_TRUE(wait_messages(gone, 1));
  ASSERT_TRUE(wait_messages(stays, 1));
  ASSERT_EQ(proxy->open_tunnels(), 2);
  net->host.leave("gone");
  ASSERT_EQ(gone.done.wait_for(5s), std::future_status::ready);
  // One tunnel is left, the one of the page that stayed. The piece pushed next shows that it still
  // carries data and is not merely open.
  EXPECT_TRUE(tunnels_fall_to(1));
  gate2->push("b1");
  gate2->end();
  EXPECT_TRUE(stays.done.get().ok());
  EXPECT_TRUE(net->wait_end(stays));
  EXPECT_EQ(types_of(net->host.messages("stays", stays.channel)), (std::vector<std::string>{"head", "chunk", "end"}));
}

TEST_F(Cancelling, APieceThePageCannotTakeBreaksTheStreamOffAndStopsItsTransfer) {
  {
    // The set is shared with the threads that deliver messages, so it is changed under the host's
    // lock.
    std::lock_guard lock(net->host.m);
    net->host.full.insert("full");
  }
  auto f = net->fetch(aws_request(kApi + "/live"), 1, "full");
  // The head still gets through to a full page; it is the first chunk that is turned away.
  ASSERT_TRUE(wait_messages(f, 1));
  ASSERT_EQ(proxy->open_tunnels(), 1);
  gate->push("a1");
  ASSERT_TRUE(wait_messages(f, 2));
  auto m = net->host.messages("full", f.channel);
  // The chunk is missing and an error stands in its place, so the page cannot take the stream for
  // complete. The gate has sent no end, which means the client closed the tunnel.
  EXPECT_EQ(types_of(m), (std::vector<std::string>{"head", "error"}));
  EXPECT_TRUE(tunnels_fall_to(0));
}

// The page's aws_cancel can overtake its aws_fetch (two calls on their own
// ways, and the fetch waits for a worker): here every worker is busy until
// all the cancellations are in, so each one comes before its call.
TEST_F(Cancelling, ACancelThatOvertakesItsCallStopsItBeforeAnythingIsSent) {
  constexpr std::uint32_t kCalls = 200;
  auto busy = std::make_shared<Latch>();
  // Captured by reference in the tasks below. Each task touches it only before it starts to wait,
  // and the loop after them does not go on until all eight have counted themselves, so no task
  // uses it later.
  std::atomic<int> waiting{0};
  for (int i = 0; i < 8; ++i)
    net->app.dispatcher->post([busy, &waiting] {
      // Counted from inside the task: reaching 8 proves that eight tasks are running at once, not
      // merely queued.
      ++waiting;
      busy->wait(30s);
    });
  while (waiting < 8) std::this_thread::sleep_for(1ms);
  std::vector<NetApp::Fetch> calls;
  for (std::uint32_t id = 1; id <= kCalls; ++id) {
    // The call can only be queued while the workers are held, so the cancel after it is dealt with
    // first.
    calls.push_back(net->fetch(aws_request(kApi + "/slow"), id));
    cancel(id);
  }
  busy->open();
  for (auto& c : calls) {
    ASSERT_EQ(c.done.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(c.done.get().ok());
    EXPECT_TRUE(net->host.messages("p1", c.channel).empty());
  }
  // All 200 calls finished without one request reaching the server, so the cancels were remembered
  // until their calls came up.
  EXPECT_EQ(loop.server->request_count(), 0u);

  // And as it happens on its own: each call cancelled right after it was
  // made. None runs to its end, and no connection stays open.
  calls.clear();
  // Goes on with numbers 201 to 400, so no call here shares a number with the first round.
  for (std::uint32_t id = kCalls + 1; id <= 2 * kCalls; ++id) {
    calls.push_back(net->fetch(aws_request(kApi + "/slow"), id));
    cancel(id);
  }
  for (auto& c : calls) {
    ASSERT_EQ(c.done.wait_for(10s), std::future_status::ready);
    auto m = net->host.messages("p1", c.channel);
    // How far a call gets depends on timing: it may send nothing or be stopped part way. The one
    // outcome ruled out is a normal end.
    EXPECT_TRUE(m.empty() || types_of(m).back() != "end");
  }
  EXPECT_TRUE(tunnels_fall_to(0));
}

TEST_F(Cancelling, NeverStopsALaterStreamWithTheNumberOrAnotherPagesStream) {
  auto first = net->fetch_all(aws_request(kApi + "/ok"), 3);
  ASSERT_EQ(types_of(first).back(), "end");
  cancel(3);  // the page aborts a call that had already completed
  // Uses number 3 again. Had the late cancel been kept for a call still to come, as in the
  // overtaking case above, it would stop this one.
  auto later = net->fetch_all(aws_request(kApi + "/ok"), 3);
  EXPECT_EQ(types_of(later), (std::vector<std::string>{"head", "chunk", "end"}));

  // A's cancellation of its stream 1 leaves B's stream 1 alone.
  auto a = net->fetch(aws_request(kApi + "/live"), 1, "pageA");
  auto b = net->fetch(aws_request(kApi + "/live2"), 1, "pageB");
  ASSERT_TRUE(wait_messages(a, 1));
  ASSERT_TRUE(wait_messages(b, 1));
  cancel(1, "pageA");
  EXPECT_TRUE(a.done.get().ok());
  gate2->push("b1");
  gate2->end();
  EXPECT_TRUE(b.done.get().ok());
  EXPECT_TRUE(net->wait_end(b));
  // Page A's stream was stopped after its head and got no closing message, while B's ran to its
  // end.
  EXPECT_EQ(types_of(net->host.messages("pageA", a.channel)), std::vector<std::string>{"head"});
  EXPECT_EQ(types_of(net->host.messages("pageB", b.channel)), (std::vector<std::string>{"head", "chunk", "end"}));
}

// A page that holds an endless answer without reading it: the transfer
// waits once a window's worth is unread, so the server is held back by TCP
// itself; reading lets it go on, and a cancel closes the connection.
TEST_F(Gateway, AnUnreadBodyHoldsItsTransferAndReadingLetsItGoOn) {
  // Written by the server's thread and read by the test, hence atomic; the same goes for `closed`.
  std::atomic<std::uint64_t> written{0};
  std::atomic<bool> closed{false};
  // While the transfer is held back, the server's write blocks. A long timeout keeps that from
  // being taken for a dead connection.
  loop.http().set_write_timeout(60, 0);
  loop.http().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    // The provider is called again for as long as it returns true, so the body has no end of its
    // own; only a failed write, once the client has gone, stops it.
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      static const std::string piece(64 * 1024, 'e');
      if (!sink.write(piece.data(), piece.size())) {
        closed = true;
        return false;
      }
      written += piece.size();
      return true;
    });
  });
  net->log_in();
  // Keeps the test's page from reporting what it has read, so the unread amount only grows.
  net->reading = false;
  auto f = net->fetch(aws_request(kApi + "/endless"), 1);
  auto received = [&] { return body_of(net->host.messages(f.page, f.channel)).size(); };
  auto settled = [&] {
    // Until nothing more arrives for a while.
    for (std::size_t before = 0;; before = received()) {
      // Two equal readings 300 ms apart count as standing still. As long as data arrives, the loop
      // goes round again with the newer size.
      std::this_thread::sleep_for(300ms);
      if (received() == before) return received();
    }
  };
  std::size_t held = settled();
  EXPECT_GE(held, vantel::commands::kStreamWindow);
  // The hold takes effect after the piece that fills the window, so the page may have up to one 64
  // KiB piece more than the window itself.
  EXPECT_LE(held, vantel::commands::kStreamWindow + 64 * 1024);
  std::uint64_t at_hold = written;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(written.load(), at_hold);  // the server is held back too
  // The server may have written more than the page received, since buffers along the way fill up
  // first. 64 << 20 is 67108864 bytes, a generous bound that an unchecked stream would pass.
  EXPECT_LT(at_hold, 64u << 20);

  // Reading part of it is not enough; half of the window is.
  net->call("aws_read", {{"streamId", 1}, {"read", 1000}});
  // 1000 bytes read are below half of the window, so not one more byte is let through.
  EXPECT_EQ(settled(), held);
  // `held` is at least a full window, so this clears the half-window mark and the transfer starts
  // again.
  net->call("aws_read", {{"streamId", 1}, {"read", held}});
  EXPECT_GT(settled(), held);

  net->call("aws_cancel", {{"streamId", 1}});
  // The server learns of the closed connection only when a write fails, so the flag is given up to
  // 5 s.
  for (int i = 0; i < 500 && !closed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(closed.load());
}

// The pages' used stream numbers, kept as ranges.
TEST(GatewayStreams, UsedNumbersMergeIntoRangesAtEveryEdge) {
  vantel::commands::IdRanges used;
  // The highest number the type can hold. Adding it checks that looking for a neighbour at `id +
  // 1` does not wrap round to 0 and join the top range to the bottom one.
  constexpr std::uint32_t kMax = 0xFFFFFFFFu;
  // The order is chosen for the merging: 5 and 3 start apart and 4 joins them, 0 extends 1
  // downwards, kMax - 1 does the same to kMax, and 7 stays alone because 6 is missing.
  for (std::uint32_t id : {5u, 3u, 4u, 1u, 0u, kMax, kMax - 1, 7u}) used.add(id);
  EXPECT_EQ(used.range_count(), 4u);  // 0..1, 3..5, 7, kMax-1..kMax
  for (std::uint32_t id : {0u, 1u, 3u, 4u, 5u, 7u, kMax - 1, kMax}) EXPECT_TRUE(used.contains(id)) << id;
  for (std::uint32_t id : {2u, 6u, 8u, kMax - 2}) EXPECT_FALSE(used.contains(id)) << id;
  // 2 closes the gap between 0..1 and 3..5, and 6 then joins 0..5 to 7, so four ranges become two.
  used.add(2);
  used.add(6);
  EXPECT_EQ(used.range_count(), 2u);  // 0..7 and kMax-1..kMax
  // 1 to 7 are already in and must change nothing; 8 to 1000 each lengthen the lower range, which
  // ends as 0..1000.
  for (std::uint32_t id = 1; id <= 1000; ++id) used.add(id);
  EXPECT_EQ(used.range_count(), 2u);
}

// --- network failures ---

TEST(GatewayFailures, ConnectionFailuresMarkOfflineOnceAndWakeTheMonitor) {
  // Used for its certificates only; the server is not started, as no connection is meant to
  // succeed.
  Loopback loop;
  ASSERT_TRUE(loop.certs);
  vantel::net::ClientExtras extras;
  extras.ca_file = loop.certs->ca_file.string();
  // The empty host and port in front apply the rule to every address, so each connection goes to a
  // loopback port where nobody listens and is refused at once.
  extras.connect_to = {"::127.0.0.1:" + std::to_string(closed_port())};
  NetApp net(extras);
  net.log_in();

  // Both calls are started before either is waited for, so two failures can report the loss of the
  // network at about the same time.
  auto a = net.fetch(aws_request(kApi + "/a"), 1);
  auto b = net.fetch(aws_request(kApi + "/b"), 2);
  for (auto* f : {&a, &b}) {
    ASSERT_TRUE(net.wait_end(*f));
    auto m = net.host.messages("p1", f->channel);
    EXPECT_EQ(m[0]["status"], 503);
    EXPECT_EQ(body_of(m), R"({"error":"brak_internetu","message":"Brak dostępu do internetu."})");
  }
  // Two failures but one row: only the change from online to offline is logged. The event sent to
  // the pages is likewise expected once.
  EXPECT_EQ(net.rows("SELECT state || '|' || detail FROM connection_log"),
            std::vector<std::string>{"offline|zapytanie do api.vantel.example: brak połączenia"});
  auto events = net.host.events_named("net-status");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["online"], false);
  EXPECT_FALSE(net.app.state->online.load());
  // The failure also has to leave a request for the monitor to check the network again, which is
  // picked up here.
  EXPECT_TRUE(net.app.state->recheck.take());
}

// --- proxies ---

TEST(GatewayProxy, ProxyVariablesAndTheDesktopResolverAreHonoured) {
  // The first three rounds name a proxy through one environment variable each; in the last none is
  // set, and the desktop's resolver has to supply it.
  for (const char* var : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "desktop"}) {
    SCOPED_TRACE(var);
    Loopback loop;
    ASSERT_TRUE(loop.server);
    loop.http().Get("/ok",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    loop.start();
    vantel::testing::ConnectProxy proxy(loop.server->port());
    ASSERT_GT(proxy.port(), 0);
    // Lives for one round only, so its variable is gone before the next one is tried.
    ProxyEnv env;
    // Collects the addresses the resolver was asked about. Declared before the app, whose resolver
    // keeps a reference to it.
    std::vector<std::string> asked;
    if (std::string(var) != "desktop") env.set(var, proxy.url());
    vantel::net::ClientExtras extras;
    extras.ca_file = loop.certs->ca_file.string();
    NetApp net(extras, [&](vantel::App& app) {
      // The proxy's address and the choice of round are copied into the resolver; only `asked` is
      // shared with the test.
      app.platform.system_proxy = [&, url = proxy.url(),
                                   desktop = std::string(var) == "desktop"](const std::string& u) {
        asked.push_back(u);
        return desktop ? url : std::string();
      };
    });
    auto m = net.fetch_all(aws_request(kSignIn + "/ok"));
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0]["status"], 200);
    // The CONNECT target is the real host and port, so the name is left for the proxy to resolve.
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{"logowanie.vantel.example:443"});
    // The desktop resolver is asked once, with the full address. When a variable names the proxy
    // it is not asked at all, so the environment takes precedence.
    if (std::string(var) == "desktop")
      EXPECT_EQ(asked, std::vector<std::string>{kSignIn + "/ok"});
    else
      EXPECT_TRUE(asked.empty());
  }
}

TEST(GatewayProxy, NoProxyListBypassesTheProxy) {
  Loopback loop;
  ASSERT_TRUE(loop.server);
  loop.http().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  loop.start();
  vantel::testing::ConnectProxy proxy(loop.server->port());
  ProxyEnv env;
  // Both variables are set together: the proxy would be used but for the second. The entry
  // "vantel.example" has to cover the subdomain "logowanie.vantel.example" as well.
  env.set("HTTPS_PROXY", proxy.url()).set("NO_PROXY", "vantel.example");
  // With the proxy bypassed, the app needs the fixture's own settings to reach the loopback
  // server.
  NetApp net(loop.extras());
  auto m = net.fetch_all(aws_request(kSignIn + "/ok"));
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0]["status"], 200);
  // The call succeeded although the proxy saw no tunnel request, so the connection was made
  // directly.
  EXPECT_TRUE(proxy.targets().empty());
}

}  // namespace
