#include <gtest/gtest.h>

#include <thread>

#include "commands/response_cache.h"
#include "net_app.h"
#include "support/connect_proxy.h"

using namespace nettest;
using namespace std::chrono_literals;
using vantel::testing::Latch;
using vantel::testing::PieceGate;

namespace {

const std::string kApi = "https://api.vantel.example";
const std::string kSignIn = "https://logowanie.vantel.example";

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
    h.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    h.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok", 302); });
    h.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    h.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      if (res.status != 304 && res.status != 204) res.set_content("s", "text/plain");
    });
    h.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
    });
    h.Get("/odd-headers", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Plain", "zwykly");
      res.set_header("X-Polish", "zażółć");
      res.set_header("X-Twice", "1");
      res.set_header("X-Twice", "2");
      res.set_content("{}", "application/json");
    });
    loop.start();
    net = std::make_unique<NetApp>(loop.extras());
    ASSERT_TRUE(net->app.state);
  }
  void TearDown() override { net.reset(); }

  int status_of(const std::vector<Json>& m) { return m.empty() ? -1 : m.front()["status"].get<int>(); }
};

TEST_F(Gateway, AllowListDecidesWhichAddressesAreCarried) {
  net->log_in();
  struct Case {
    std::string url;
    int status;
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
    auto before = net->rows("SELECT detail FROM connection_log WHERE state = 'odmowa'").size();
    auto m = net->fetch_all(aws_request(c.url));
    ASSERT_EQ(status_of(m), c.status);
    auto refusals = net->rows("SELECT detail FROM connection_log WHERE state = 'odmowa' ORDER BY id");
    if (c.status == 403) {
      ASSERT_EQ(refusals.size(), before + 1);
      EXPECT_EQ(refusals.back(), "host spoza listy: " + c.refused_host);
      EXPECT_EQ(m[1]["b64"], vantel::base64::encode(std::string(
                                 R"({"error":"adres_zablokowany","message":"Aplikacja łączy się tylko z serwerami vantel."})")));
      EXPECT_EQ(types_of(m), (std::vector<std::string>{"head", "chunk", "end"}));
      EXPECT_EQ(m[0]["status_text"], "");
      EXPECT_EQ(m[0]["headers"], Json::parse(R"([["content-type","application/json; charset=utf-8"]])"));
    } else {
      EXPECT_EQ(refusals.size(), before);
    }
  }
}

TEST_F(Gateway, OfflineIsRefusedBeforeTheLoginIsAskedForAndSignInNeedsNoLogin) {
  net->app.state->online = false;
  auto offline = net->fetch_all(aws_request(kApi + "/ok"));
  EXPECT_EQ(status_of(offline), 503);
  EXPECT_EQ(body_of(offline), R"({"error":"brak_internetu","message":"Brak dostępu do internetu."})");

  net->app.state->online = true;
  auto no_login = net->fetch_all(aws_request(kApi + "/ok"));
  EXPECT_EQ(status_of(no_login), 401);
  EXPECT_EQ(body_of(no_login), R"({"error":"zaloguj_sie","message":"Zaloguj się, żeby połączyć się z vantel."})");
  EXPECT_EQ(loop.server->request_count(), 0u);

  auto sign_in = net->fetch_all(aws_request(kSignIn + "/ok"));
  EXPECT_EQ(status_of(sign_in), 200);
  EXPECT_EQ(body_of(sign_in), "ok");

  // A login that expires this very second is no login.
  net->call("session_update", {{"token", identity_token({{"exp", std::time(nullptr)}})}});
  EXPECT_EQ(status_of(net->fetch_all(aws_request(kApi + "/ok"))), 401);
}

TEST_F(Gateway, SendsTheSitesOriginAndRefererAndNeverThePagesCookie) {
  net->log_in();
  Json headers = Json::parse(R"([
    ["Cookie", "sesja=1"], ["Origin", "https://evil.example"], ["REFERER", "https://evil.example/x"],
    ["Host", "evil.example"], ["Accept-Encoding", "gzip"], ["Connection", "close"],
    ["X-Twice", "a"], ["x-twice", "b"], ["Authorization", "Bearer t"], ["Content-Type", "text/plain"]
  ])");
  auto m = net->fetch_all(aws_request(kApi + "/echo", "POST", headers, vantel::base64::encode("treść")));
  ASSERT_EQ(status_of(m), 200);
  EXPECT_EQ(body_of(m), "treść");
  auto seen = loop.server->requests().back();
  EXPECT_EQ(seen.values("Origin"), std::vector<std::string>{"https://vantel.example"});
  EXPECT_EQ(seen.values("Referer"), std::vector<std::string>{"https://vantel.example/"});
  EXPECT_TRUE(seen.values("Cookie").empty());
  EXPECT_TRUE(seen.values("Accept-Encoding").empty());
  EXPECT_EQ(seen.values("Host"), std::vector<std::string>{"api.vantel.example"});
  EXPECT_EQ(seen.values("X-Twice"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seen.values("Authorization"), std::vector<std::string>{"Bearer t"});
  EXPECT_EQ(seen.values("User-Agent"), std::vector<std::string>{"vantel-desktop/0.2.1"});
  EXPECT_EQ(seen.values("Accept"), std::vector<std::string>{"*/*"});
  EXPECT_EQ(seen.values("Content-Type"), std::vector<std::string>{"text/plain"});
}

TEST_F(Gateway, MalformedMethodOrBodyRejectTheCallWithoutAnyMessage) {
  net->log_in();
  auto bad_method = net->fetch(aws_request(kApi + "/ok", "GE T"), 1);
  auto r1 = bad_method.done.get();
  EXPECT_FALSE(r1.ok());
  EXPECT_EQ(r1.text, "zła metoda");
  auto bad_body = net->fetch(aws_request(kApi + "/echo", "POST", Json::array(), "YQ"), 2);
  auto r2 = bad_body.done.get();
  EXPECT_EQ(r2.text, "zła treść zapytania");
  auto no_id = net->call_async("aws_fetch", {{"req", aws_request(kApi + "/ok")}, {"onEvent", {{"__channel", 99}}}});
  auto r3 = no_id.get();
  EXPECT_NE(r3.text.find("invalid args `streamId`"), std::string::npos) << r3.text;
  EXPECT_TRUE(net->host.messages("p1", bad_method.channel).empty());
  EXPECT_TRUE(net->host.messages("p1", bad_body.channel).empty());
  EXPECT_TRUE(net->host.messages("p1", 99).empty());
  // A header the wire cannot carry fails as a sending failure of its own.
  auto m = net->fetch_all(aws_request(kApi + "/ok", "GET", Json::parse(R"([["X-Bad", "a\nb"]])")));
  EXPECT_EQ(status_of(m), 502);
}

TEST_F(Gateway, HeadShowsTheFinalAnswerWithStandardPhrasesAndOnlyPrintableValues) {
  net->log_in();
  auto redirected = net->fetch_all(aws_request(kApi + "/redirect"));
  EXPECT_EQ(status_of(redirected), 200);
  EXPECT_EQ(redirected[0]["status_text"], "OK");
  EXPECT_EQ(body_of(redirected), "ok");

  auto odd = net->fetch_all(aws_request(kApi + "/status/299"));
  EXPECT_EQ(status_of(odd), 299);
  EXPECT_EQ(odd[0]["status_text"], "");
  EXPECT_EQ(net->fetch_all(aws_request(kApi + "/status/404"))[0]["status_text"], "Not Found");

  auto h = net->fetch_all(aws_request(kApi + "/odd-headers"));
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& p : h[0]["headers"]) pairs.emplace_back(p[0], p[1]);
  auto has = [&](const std::string& n, const std::string& v) {
    return std::find(pairs.begin(), pairs.end(), std::make_pair(n, v)) != pairs.end();
  };
  EXPECT_TRUE(has("x-plain", "zwykly"));
  EXPECT_TRUE(has("x-twice", "1"));
  EXPECT_TRUE(has("x-twice", "2"));
  EXPECT_TRUE(has("content-type", "application/json"));
  for (const auto& [n, v] : pairs) EXPECT_NE(n, "x-polish");

  // A redirect loop ends in the client's own failure.
  EXPECT_EQ(status_of(net->fetch_all(aws_request(kApi + "/loop"))), 502);
}

TEST_F(Gateway, CachesOnlyCompleteSuccessfulApiReadsWithinTheBound) {
  net->log_in();
  auto count = [&] { return std::stoi(net->rows("SELECT COUNT(*) FROM cache")[0]); };

  EXPECT_EQ(types_of(net->fetch_all(aws_request(kApi + "/ok", "HEAD"))), (std::vector<std::string>{"head", "end"}));
  EXPECT_EQ(types_of(net->fetch_all(aws_request(kApi + "/empty"))), (std::vector<std::string>{"head", "end"}));
  net->fetch_all(aws_request(kApi + "/status/304"));
  net->fetch_all(aws_request(kSignIn + "/ok"));
  net->fetch_all(aws_request(kApi + "/echo", "POST", Json::array(), vantel::base64::encode("x")));
  EXPECT_EQ(count(), 0);

  auto big = net->fetch_all(aws_request(kApi + "/bytes/1000001"));
  EXPECT_EQ(body_of(big).size(), 1000001u);
  EXPECT_EQ(types_of(big).back(), "end");
  EXPECT_EQ(count(), 0);

  net->fetch_all(aws_request(kApi + "/bytes/1000000?access_Token=s3cret#frag"));
  EXPECT_EQ(net->rows("SELECT url FROM cache"), std::vector<std::string>{kApi + "/bytes/1000000"});
  EXPECT_EQ(net->rows("SELECT length(body) || ' ' || status || ' ' || content_type FROM cache"),
            std::vector<std::string>{"1000000 200 application/octet-stream"});

  net->fetch_all(aws_request(kApi + "/ok?q=tokenizer"));
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(net->rows("SELECT url FROM cache WHERE CAST(body AS TEXT) = 'ok'"), std::vector<std::string>{kApi + "/ok?q=tokenizer"});
  auto status = Json::parse(net->call("app_status").text);
  EXPECT_EQ(status["cache_entries"], 2);
  EXPECT_TRUE(status["last_fetch"].is_number_integer());
}

TEST_F(Gateway, BodyThatBreaksOffEndsTheStreamAndIsNotCached) {
  net->log_in();
  auto gate = std::make_shared<PieceGate>();
  loop.http().Get("/broken", [gate](const httplib::Request&, httplib::Response& res) {
    PieceGate::serve(gate, res, "text/plain");
  });
  gate->push("part");
  gate->drop();
  auto m = net->fetch_all(aws_request(kApi + "/broken"));
  EXPECT_EQ(types_of(m), (std::vector<std::string>{"head", "chunk", "end"}));
  EXPECT_EQ(body_of(m), "part");
  EXPECT_EQ(net->rows("SELECT COUNT(*) FROM cache")[0], "0");
}

// --- cancellation ---

struct Cancelling : Gateway {
  std::shared_ptr<PieceGate> gate = std::make_shared<PieceGate>();
  std::shared_ptr<PieceGate> gate2 = std::make_shared<PieceGate>();
  std::shared_ptr<Latch> hold = std::make_shared<Latch>();
  void SetUp() override {
    Gateway::SetUp();
    loop.http().Get("/live", [g = gate](const httplib::Request&, httplib::Response& res) {
      PieceGate::serve(g, res, "text/event-stream");
    });
    loop.http().Get("/live2", [g = gate2](const httplib::Request&, httplib::Response& res) {
      PieceGate::serve(g, res, "text/event-stream");
    });
    loop.http().Get("/hang", [h = hold](const httplib::Request&, httplib::Response& res) {
      h->wait(20s);
      res.set_content("late", "text/plain");
    });
    net->log_in();
  }
  void TearDown() override {
    // Let the server's handlers go before it stops.
    gate->drop();
    gate2->drop();
    hold->open();
    Gateway::TearDown();
  }
  void cancel(std::uint32_t id, const std::string& page = "p1") {
    auto r = net->call("aws_cancel", {{"streamId", id}}, page);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.text, "null");
  }
  bool wait_messages(const NetApp::Fetch& f, std::size_t n) {
    return net->host.wait([&] { return net->host.count(f.page, f.channel) >= n; });
  }
};

TEST_F(Cancelling, BeforeTheHeadStopsRightAfterIt) {
  auto f = net->fetch(aws_request(kApi + "/hang"), 1);
  while (loop.server->request_count() == 0) std::this_thread::sleep_for(5ms);
  cancel(1);
  hold->open();
  EXPECT_TRUE(f.done.get().ok());
  EXPECT_EQ(types_of(net->host.messages("p1", f.channel)), std::vector<std::string>{"head"});
}

TEST_F(Cancelling, MidStreamForwardsAtMostTheAwaitedPieceAndNoEnd) {
  auto f = net->fetch(aws_request(kApi + "/live"), 7);
  gate->push("one");
  ASSERT_TRUE(wait_messages(f, 2));
  cancel(7);
  gate->push("two");
  gate->push("three");
  gate->end();
  EXPECT_TRUE(f.done.get().ok());
  auto m = net->host.messages("p1", f.channel);
  EXPECT_LE(m.size(), 3u);
  EXPECT_NE(types_of(m).back(), "end");
  EXPECT_EQ(body_of(m).substr(0, 3), "one");
  EXPECT_EQ(net->rows("SELECT COUNT(*) FROM cache")[0], "0");
}

TEST_F(Cancelling, AfterTheEndOrForAnIdNotRunningNeverStopsALaterStream) {
  auto first = net->fetch_all(aws_request(kApi + "/ok"), 3);
  ASSERT_EQ(types_of(first).back(), "end");
  cancel(3);  // the page aborts a call that had already completed
  cancel(4);  // and one that never started
  for (std::uint32_t id : {3u, 4u}) {
    auto later = net->fetch_all(aws_request(kApi + "/ok"), id);
    EXPECT_EQ(types_of(later), (std::vector<std::string>{"head", "chunk", "end"})) << id;
  }
}

TEST_F(Cancelling, OnePagesCancelNeverStopsAnotherPagesSameNumberedStream) {
  auto a = net->fetch(aws_request(kApi + "/live"), 1, "pageA");
  auto b = net->fetch(aws_request(kApi + "/live2"), 1, "pageB");
  ASSERT_TRUE(wait_messages(a, 1));
  ASSERT_TRUE(wait_messages(b, 1));
  cancel(1, "pageA");
  gate->push("a1");
  gate2->push("b1");
  gate2->end();
  EXPECT_TRUE(b.done.get().ok());
  EXPECT_EQ(types_of(net->host.messages("pageB", b.channel)), (std::vector<std::string>{"head", "chunk", "end"}));
  EXPECT_TRUE(a.done.get().ok());
  EXPECT_EQ(types_of(net->host.messages("pageA", a.channel)), (std::vector<std::string>{"head", "chunk"}));
}

TEST_F(Cancelling, APageThatLeftStopsItsStream) {
  auto f = net->fetch(aws_request(kApi + "/live"), 1, "gone");
  ASSERT_TRUE(wait_messages(f, 1));
  net->host.leave("gone");
  gate->push("x");
  EXPECT_EQ(f.done.wait_for(10s), std::future_status::ready);
}

// --- network failures ---

TEST(GatewayFailures, ConnectionFailuresMarkOfflineOnceAndWakeTheMonitor) {
  Loopback loop;
  ASSERT_TRUE(loop.certs);
  vantel::ClientExtras extras;
  extras.ca_file = loop.certs->ca_file.string();
  extras.connect_to = {"::127.0.0.1:" + std::to_string(closed_port())};
  NetApp net(extras);
  net.log_in();

  auto a = net.fetch(aws_request(kApi + "/a"), 1);
  auto b = net.fetch(aws_request(kApi + "/b"), 2);
  a.done.get();
  b.done.get();
  for (auto* f : {&a, &b}) {
    auto m = net.host.messages("p1", f->channel);
    EXPECT_EQ(m[0]["status"], 503);
    EXPECT_EQ(body_of(m), R"({"error":"brak_internetu","message":"Brak dostępu do internetu."})");
  }
  EXPECT_EQ(net.rows("SELECT state || '|' || detail FROM connection_log"),
            std::vector<std::string>{"offline|zapytanie do api.vantel.example: brak połączenia"});
  auto events = net.host.events_named("net-status");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["online"], false);
  EXPECT_FALSE(net.app.state->online.load());
  EXPECT_TRUE(net.app.state->recheck.take());
}

// --- proxies ---

struct ProxyEnv {
  std::vector<std::string> names;
  ProxyEnv& set(const std::string& n, const std::string& v) {
    setenv(n.c_str(), v.c_str(), 1);
    names.push_back(n);
    return *this;
  }
  ~ProxyEnv() {
    for (auto& n : names) unsetenv(n.c_str());
  }
};

TEST(GatewayProxy, ProxyVariablesAndTheDesktopResolverAreHonoured) {
  for (const char* var : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "desktop"}) {
    SCOPED_TRACE(var);
    Loopback loop;
    ASSERT_TRUE(loop.server);
    loop.http().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    loop.start();
    vantel::testing::ConnectProxy proxy(loop.server->port());
    ASSERT_GT(proxy.port(), 0);
    ProxyEnv env;
    std::vector<std::string> asked;
    if (std::string(var) != "desktop") env.set(var, proxy.url());
    vantel::ClientExtras extras;
    extras.ca_file = loop.certs->ca_file.string();
    NetApp net(extras, [&](vantel::App& app) {
      app.platform.system_proxy = [&, url = proxy.url(), desktop = std::string(var) == "desktop"](const std::string& u) {
        asked.push_back(u);
        return desktop ? url : std::string();
      };
    });
    auto m = net.fetch_all(aws_request(kSignIn + "/ok"));
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0]["status"], 200);
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{"logowanie.vantel.example:443"});
    if (std::string(var) == "desktop") EXPECT_EQ(asked, std::vector<std::string>{kSignIn + "/ok"});
    else EXPECT_TRUE(asked.empty());
  }
}

TEST(GatewayProxy, NoProxyListBypassesTheProxy) {
  Loopback loop;
  ASSERT_TRUE(loop.server);
  loop.http().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  loop.start();
  vantel::testing::ConnectProxy proxy(loop.server->port());
  ProxyEnv env;
  env.set("HTTPS_PROXY", proxy.url()).set("NO_PROXY", "vantel.example");
  NetApp net(loop.extras());
  auto m = net.fetch_all(aws_request(kSignIn + "/ok"));
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0]["status"], 200);
  EXPECT_TRUE(proxy.targets().empty());
}

}  // namespace
