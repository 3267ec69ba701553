// The gateway against a server that breaks HTTP on purpose: every answer
// the page gets is the answer to its own call, and a head that never ends
// is an error, never an empty success.
#include <gtest/gtest.h>

#include <thread>

#include "commands/gateway_flow.h"
#include "net_app.h"
#include "support/raw_tls_server.h"

using namespace nettest;
using namespace std::chrono_literals;
using vantel::testing::RawReply;
using vantel::testing::RawTlsServer;

namespace {

const std::string kApi = "https://api.vantel.example";

// The path of a request head ("GET /me?call=2 HTTP/1.1…" → "/me?call=2").
std::string path_of(const std::string& head) {
  auto a = head.find(' ');
  auto b = head.find(' ', a + 1);
  return head.substr(a + 1, b - a - 1);
}

std::string answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

struct Raw : ::testing::Test {
  std::optional<vantel::testing::TestCertificates> certs =
      vantel::testing::make_test_certificates({"api.vantel.example", "logowanie.vantel.example"});
  std::unique_ptr<RawTlsServer> server;
  std::unique_ptr<NetApp> net;

  void serve(RawTlsServer::Script script) {
    ASSERT_TRUE(certs);
    server = std::make_unique<RawTlsServer>(*certs, std::move(script));
    ASSERT_GT(server->port(), 0);
    vantel::net::ClientExtras e;
    e.ca_file = certs->ca_file.string();
    e.connect_to = {"::127.0.0.1:" + std::to_string(server->port())};
    net = std::make_unique<NetApp>(e);
    ASSERT_TRUE(net->app.state);
    net->log_in();
  }
  void TearDown() override {
    net.reset();
    server.reset();
    if (certs) fs::remove_all(certs->dir);
  }
  static int status_of(const std::vector<Json>& m) { return m.empty() ? -1 : m.front()["status"].get<int>(); }
  static std::string error_of(const std::vector<Json>& m) {
    auto body = body_of(m);
    auto j = Json::parse(body, nullptr, false);
    return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : "";
  }
};

// Extra bytes after an answer whose length was announced: in the same
// write, or arriving a moment after the answer looked complete. Every later
// call still gets its own answer, and the cache holds each under its own
// address.
TEST_F(Raw, AnAnswerLongerThanAnnouncedNeverShiftsTheNextAnswers) {
  for (bool same_write : {true, false}) {
    SCOPED_TRACE(same_write ? "extra bytes in the same write" : "extra bytes a moment later");
    serve([same_write](const std::string& head, int) {
      std::string path = path_of(head);
      RawReply r;
      r.bytes = answer("answer to " + path);
      if (path == "/me?call=1") {
        std::string extra = answer("answer to /me?call=2");
        if (same_write) {
          r.bytes += extra;
        } else {
          r.later_after = 50ms;
          r.later = extra;
        }
      }
      return r;
    });
    auto first = net->fetch_all(aws_request(kApi + "/me?call=1"), 1);
    EXPECT_EQ(body_of(first), "answer to /me?call=1");
    if (!same_write) std::this_thread::sleep_for(150ms);  // the extra bytes are in
    for (int call = 2; call <= 4; ++call) {
      std::string path = "/me?call=" + std::to_string(call);
      auto m = net->fetch_all(aws_request(kApi + path), static_cast<std::uint32_t>(call));
      EXPECT_EQ(status_of(m), 200) << path;
      EXPECT_EQ(body_of(m), "answer to " + path);
    }
    // The poisoned connection was given up; the clean ones were kept.
    EXPECT_EQ(server->connections(), 2);
    net.reset();
    server.reset();
  }
}

// A head that breaks off anywhere before its blank line, however the
// connection ends, is the connection error, never an empty answer.
TEST_F(Raw, AHeadCutAnywhereIsAConnectionError) {
  const std::vector<std::string> heads = {
      "HTTP/1.1 200 OK\r\n",
      "HTTP/1.1 200 OK\r\nContent-Type: text/pl",
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r",
      "HTTP/1.1 302 Found\r\nLocation: /o",
      "HTTP/1.1 302 Found\r\nLocation: /ok\r\n",
      "HTTP/1.1 204 No Content\r\n",
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n",
  };
  struct Ending {
    RawReply::Close close;
    const char* name;
  };
  const Ending endings[] = {
      {RawReply::Close::clean, "close_notify"}, {RawReply::Close::bare, "FIN"}, {RawReply::Close::reset, "reset"}};
  std::string current;
  RawReply::Close close = RawReply::Close::clean;
  serve([&](const std::string& head, int) {
    RawReply r;
    if (path_of(head) == "/ok") {
      r.bytes = answer("ok");
      return r;
    }
    r.bytes = current;
    r.close = close;
    return r;
  });
  std::uint32_t id = 1;
  for (const auto& h : heads)
    for (const auto& e : endings) {
      SCOPED_TRACE(::testing::Message() << e.name << " after " << ::testing::PrintToString(h));
      current = h;
      close = e.close;
      auto m = net->fetch_all(aws_request(kApi + "/cut"), id++);
      EXPECT_EQ(status_of(m), 502);
      EXPECT_EQ(error_of(m), "blad_polaczenia");
    }
  // The app did not take any of it for a lost network.
  EXPECT_TRUE(net->app.state->online.load());
}

}  // namespace

namespace {

// The value of the answer's header `name` as the page got it, "" if none.
std::string header_of(const std::vector<Json>& m, const std::string& name) {
  if (m.empty()) return "";
  for (const auto& pair : m.front()["headers"])
    if (pair[0] == name) return pair[1].get<std::string>();
  return "";
}

// One odd line in a head (no colon, a NUL in a value) costs that line, as
// in a browser, not the answer; the rest of the head and the body stay
// exact. A request that could act on the server keeps the refusal: it is
// never sent twice.
TEST_F(Raw, AnOddHeaderLineIsDroppedNotTheAnswer) {
  const std::string nul_line = std::string("X-Odd: a") + '\0' + "b\r\n";
  struct Case {
    const char* name;
    std::string method;
    std::string reply;    // to /odd; /ok answers "ok"
    const char* outcome;  // "end" (with `body`), "cut" (head, then the body fails) or "502"
    std::string body;
    int requests;  // that reached the server for /odd
  };
  const std::vector<Case> cases = {
      {"a line without a colon", "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nthis line has no colon\r\nContent-Length: 5\r\n\r\nhello", "end",
       "hello", 2},
      {"a NUL in a value", "GET",
       "HTTP/1.1 200 OK\r\n" + nul_line + "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello", "end", "hello",
       2},
      {"a chunked body", "GET",
       "HTTP/1.1 200 OK\r\nno colon\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nhel\r\n2;ext=1\r\nlo\r\n0\r\nX-Trailer: t\r\n\r\n",
       "end", "hello", 2},
      {"both in a 302", "GET",
       "HTTP/1.1 302 Found\r\nno colon\r\n" + nul_line + "Location: /ok\r\nContent-Length: 0\r\n\r\n", "end", "ok", 2},
      {"a cut inside the odd line", "GET", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nthis line is c", "502", "",
       1},
      {"a body shorter than announced", "GET",
       "HTTP/1.1 200 OK\r\nno colon\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nhello", "cut", "hello", 2},
      {"a POST", "POST", "HTTP/1.1 200 OK\r\nno colon\r\nContent-Length: 5\r\n\r\nhello", "502", "", 1},
  };
  std::atomic<int> odd_requests{0};
  const Case* current = nullptr;
  serve([&](const std::string& head, int) {
    RawReply r;
    if (path_of(head) == "/ok") {
      r.bytes = answer("ok");
      return r;
    }
    ++odd_requests;
    r.bytes = current->reply;
    r.close = RawReply::Close::clean;
    return r;
  });
  std::uint32_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    odd_requests = 0;
    Json body = c.method == "POST" ? Json("e30=") : Json(nullptr);
    auto m = net->fetch_all(aws_request(kApi + "/odd", c.method, Json::array(), body), id++);
    ASSERT_FALSE(m.empty());
    std::string outcome = c.outcome;
    if (outcome == "502") {
      EXPECT_EQ(status_of(m), 502);
      EXPECT_EQ(error_of(m), "blad_polaczenia");
    } else {
      EXPECT_EQ(status_of(m), 200);
      EXPECT_EQ(types_of(m).back(), outcome == "end" ? "end" : "error");
      EXPECT_EQ(body_of(m), c.body);
      EXPECT_EQ(header_of(m, "content-type"), "text/plain");
      EXPECT_EQ(header_of(m, "x-odd"), "");
    }
    EXPECT_EQ(odd_requests.load(), c.requests);
  }
  EXPECT_TRUE(net->app.state->online.load());
}

// An answer read after an odd line is driven by the page's reading like any
// other: held once the page's window is full (the server is held back too),
// and its cancel closes the server's connection.
TEST_F(Raw, AnAnswerReadAfterAnOddLineIsHeldAndCancelledLikeAnyOther) {
  constexpr std::size_t kBody = 32u << 20;
  serve([&](const std::string&, int) {
    RawReply r;
    r.bytes = "HTTP/1.1 200 OK\r\nno colon\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n" +
              std::string(kBody, 'b');
    return r;
  });
  net->reading = false;
  auto f = net->fetch(aws_request(kApi + "/big"), 1);
  auto received = [&] { return body_of(net->host.messages(f.page, f.channel)).size(); };
  auto settled = [&] {
    for (std::size_t before = 0;; before = received()) {
      std::this_thread::sleep_for(300ms);
      if (received() == before) return received();
    }
  };
  ASSERT_TRUE(net->host.wait([&] { return net->host.channels[{f.page, f.channel}].size() > 1; }));
  std::size_t held = settled();
  EXPECT_GE(held, vantel::commands::kStreamWindow);
  EXPECT_LE(held, vantel::commands::kStreamWindow + 64 * 1024);
  net->call("aws_read", {{"streamId", 1}, {"read", held}});
  EXPECT_GT(settled(), held);
  EXPECT_EQ(server->closed(), 1);  // the first try's connection; the second is open, held

  net->call("aws_cancel", {{"streamId", 1}});
  for (int i = 0; i < 500 && server->closed() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server->closed(), 2);
}

}  // namespace
