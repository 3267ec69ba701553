// The HTTPS client under many requests at once: connections per host are
// capped, and a request that only waited for one says so, so that nobody
// takes the app's own queue for a lost network.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "net_app.h"

using namespace nettest;
using namespace std::chrono_literals;
using vantel::net::Failure;
using vantel::net::FailureKind;

namespace {

struct Outcome {
  std::optional<int> status;
  std::optional<Failure> failure;
};

std::future<Outcome> get(vantel::net::HttpClient& client, const std::string& url,
                         std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  auto done = std::make_shared<std::promise<Outcome>>();
  auto result = std::make_shared<Outcome>();
  vantel::net::HttpRequest r;
  r.url = url;
  r.timeout = limit;
  vantel::net::StreamCallbacks cb;
  cb.on_head = [result](const vantel::net::HttpHead& h) {
    result->status = h.status;
    return true;
  };
  cb.on_end = [done, result] { done->set_value(*result); };
  cb.on_failure = [done, result](const Failure& f) {
    result->failure = f;
    done->set_value(*result);
  };
  client.start(std::move(r), std::move(cb));
  return done->get_future();
}

TEST(Bursts, ConnectionsPerHostAreCappedAndAQueuedTimeOutIsNoNetworkEvidence) {
  Loopback loop(64);
  ASSERT_TRUE(loop.server);
  std::atomic<int> now{0}, most{0};
  loop.http().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    int n = ++now;
    for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {}
    loop.server->shutdown_latch().wait(400ms);
    --now;
    res.set_content("ok", "text/plain");
  });
  loop.http().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    loop.server->shutdown_latch().wait(5s);
    res.set_content("late", "text/plain");
  });
  loop.start();
  vantel::net::ClientConfig config;
  config.user_agent = "test";
  config.extras = loop.extras();
  auto client = vantel::net::make_http_client(config);
  ASSERT_TRUE(client);
  auto& c = **client;

  // On its connection before the burst comes; the server then says nothing.
  auto silent = get(c, "https://api.vantel.example/silent", 300ms);
  std::this_thread::sleep_for(100ms);
  std::vector<std::future<Outcome>> burst;
  for (int i = 0; i < 40; ++i) burst.push_back(get(c, "https://api.vantel.example/slow"));
  // Behind 40 slow answers on one host: it times out in the queue.
  auto queued = get(c, "https://api.vantel.example/slow", 200ms);

  auto q = queued.get();
  ASSERT_TRUE(q.failure);
  EXPECT_EQ(q.failure->kind, FailureKind::waited) << q.failure->message;
  auto s = silent.get();
  ASSERT_TRUE(s.failure);
  EXPECT_EQ(s.failure->kind, FailureKind::timeout) << s.failure->message;
  for (auto& f : burst) {
    auto o = f.get();
    EXPECT_FALSE(o.failure) << o.failure->message;
    EXPECT_EQ(o.status, 200);
  }
  EXPECT_LE(most.load(), vantel::net::kMaxConnectionsPerHost);
  EXPECT_GE(most.load(), 2);
  loop.server->shutdown_latch().open();
}

}  // namespace
