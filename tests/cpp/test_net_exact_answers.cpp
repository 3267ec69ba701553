// The gateway against a server that breaks HTTP on purpose: every answer
// the page gets is the answer to its own call, and a head that never ends
// is an error, never an empty success.
#include <gtest/gtest.h>

#include <thread>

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
