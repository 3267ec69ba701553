/*
 * Checks how the app decides whether it is online and how it passes that on: the flag in the
 * state, a row in connection_log and a net-status event have to agree. The Monitor tests run the
 * real monitor or single probes against a loopback server, where start_monitor makes the first
 * decision, net_recheck asks for another, and a failed gateway request reports the loss itself.
 * The SetOnline tests need no server and call set_online directly, also from several threads at
 * once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "net/connectivity.h"
#include "net/monitor.h"
#include "net_app.h"

using namespace nettest;
using namespace std::chrono_literals;

namespace {

struct Monitor : ::testing::Test {
  Loopback loop;
  // Both atomics are shared between the server's handler threads and the test.
  std::atomic<int> heads{0};
  std::atomic<int> status{200};
  std::unique_ptr<NetApp> net;

  // The handlers are in place before the server starts. The library also routes HEAD requests to
  // Get handlers, so the method is checked to count the probes alone.
  void SetUp() override {
    ASSERT_TRUE(loop.server);
    loop.http().Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "HEAD") ++heads;
      std::this_thread::sleep_for(300ms);  // a probe takes a while
      res.status = status;
    });
    // Redirects to itself, so following it never reaches a final answer.
    loop.http().Get("/loop/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop/", 302); });
    loop.start();
  }
  // The app goes first, while the server and the counters its probes touch still exist.
  void TearDown() override { net.reset(); }

  // One string per row, oldest first, as "state|detail"; an online row has an empty detail and
  // reads "online|".
  std::vector<std::string> log() { return net->rows("SELECT state || '|' || detail FROM connection_log ORDER BY id"); }
  // Waits for n net-status events in total since the app was made, not since this call. Other
  // events the host recorded are not counted.
  bool wait_events(std::size_t n) {
    return net->host.wait([&] {
      std::size_t c = 0;
      for (auto& e : net->host.events) c += e.first == "net-status";
      return c >= n;
    });
  }
};

TEST_F(Monitor, FirstDecisionIsAlwaysAnnouncedAndRechecksDuringAProbeAddOneProbe) {
  status = 500;  // any answer counts as online
  net = std::make_unique<NetApp>(loop.extras());
  vantel::net::start_monitor(*net->app.dispatcher, net->app.state, net->app.client, net->app.settings.site_origin);
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(log(), std::vector<std::string>{"online|"});
  auto first = net->host.events_named("net-status")[0];
  EXPECT_EQ(first["online"], true);
  // The event carries the same check time as the state, so pages and state cannot name different
  // moments.
  EXPECT_EQ(first["checked_at"], net->app.state->checked_at.load());
  EXPECT_GT(first["checked_at"].get<std::int64_t>(), 0);
  EXPECT_EQ(heads, 1);

  // Wake it, and while that probe runs ask three more times.
  EXPECT_EQ(net->call("net_recheck").text, "null");
  while (heads < 2) std::this_thread::sleep_for(5ms);
  // The second probe is still inside the handler's 300 ms sleep, so these three requests fold into
  // one permit.
  for (int i = 0; i < 3; ++i) net->call("net_recheck");
  std::this_thread::sleep_for(1500ms);
  // One first probe, one that was asked for, and one for the three requests made meanwhile. The
  // sleep before this is long enough for a surplus probe to show up.
  EXPECT_EQ(heads, 3);
  // Nothing changed: no more rows, no more events.
  EXPECT_EQ(log(), std::vector<std::string>{"online|"});
  EXPECT_EQ(net->host.events_named("net-status").size(), 1u);
}

TEST_F(Monitor, GatewayConnectionFailureGoesOfflineAndTheProbeItTriggersComesBack) {
  auto extras = loop.extras();
  // Goes in front of the loopback's own entries, so that the API host leads to a closed port while
  // the probed site still reaches the server.
  extras.connect_to.insert(extras.connect_to.begin(),
                           "api.vantel.example:443:127.0.0.1:" + std::to_string(closed_port()));
  net = std::make_unique<NetApp>(extras);
  vantel::net::start_monitor(*net->app.dispatcher, net->app.state, net->app.client, net->app.settings.site_origin);
  ASSERT_TRUE(wait_events(1));
  net->log_in();
  auto m = net->fetch_all(aws_request("https://api.vantel.example/x"));
  EXPECT_EQ(m[0]["status"], 503);
  // Three events without any net_recheck: online from the first probe, offline from the failed
  // request, and online again from the probe that this failure set off.
  ASSERT_TRUE(wait_events(3));
  EXPECT_EQ(log(), (std::vector<std::string>{"online|", "offline|zapytanie do api.vantel.example: brak połączenia",
                                             "online|"}));
  auto events = net->host.events_named("net-status");
  EXPECT_EQ(events[1]["online"], false);
  EXPECT_EQ(events[2]["online"], true);
  EXPECT_TRUE(net->app.state->online.load());
}

TEST_F(Monitor, ProbeFailuresAreExplainedInTheirOrder) {
  net = std::make_unique<NetApp>(loop.extras());
  auto& client = *net->app.client;
  using vantel::net::probe_site;
  auto answered = probe_site(client, "https://vantel.example", 5s);
  EXPECT_TRUE(answered.online);
  EXPECT_EQ(answered.detail, "");
  // The 100 ms limit runs out during the handler's 300 ms sleep, which makes this a timeout.
  EXPECT_EQ(probe_site(client, "https://vantel.example", 100ms).detail, "HEAD vantel.example: brak odpowiedzi w 5 s");
  // An endless redirect is neither a timeout nor a refused connection, so it gets the general
  // network error text.
  EXPECT_EQ(probe_site(client, "https://vantel.example/loop", 5s).detail, "HEAD vantel.example: błąd sieci");

  vantel::net::ClientExtras nowhere;
  // The empty host and port before the address match every target, so all requests of this app go
  // to a closed port.
  nowhere.connect_to = {"::127.0.0.1:" + std::to_string(closed_port())};
  NetApp dead(nowhere);
  auto refused = probe_site(*dead.app.client, "https://vantel.example", 5s);
  EXPECT_FALSE(refused.online);
  EXPECT_EQ(refused.detail, "HEAD vantel.example: brak połączenia");
}

TEST(SetOnline, SimultaneousCallersWithTheSameNewsWriteOneRowAndOneEvent) {
  NetApp net{vantel::net::ClientExtras{}};
  auto& state = *net.app.state;
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back(
        [&] { vantel::net::set_online(state, &net.host, false, "zapytanie do ?: brak połączenia", false); });
  for (auto& t : callers) t.join();
  // Only the caller that flips the flag writes a row and sends an event; the other seven find it
  // already false.
  EXPECT_EQ(net.rows("SELECT state FROM connection_log"), std::vector<std::string>{"offline"});
  EXPECT_EQ(net.host.events_named("net-status").size(), 1u);
  EXPECT_GT(state.checked_at.load(), 0);

  // The same state again is no news; forced, it is announced anyway.
  vantel::net::set_online(state, &net.host, false, "x", false);
  vantel::net::set_online(state, &net.host, false, "y", true);
  // "x" left no row because it was neither a change nor forced; "y" did because it was forced.
  EXPECT_EQ(net.rows("SELECT state || '|' || detail FROM connection_log ORDER BY id"),
            (std::vector<std::string>{"offline|zapytanie do ?: brak połączenia", "offline|y"}));
  EXPECT_EQ(net.host.events_named("net-status").size(), 2u);

  // Without a usable database lock the change is still recorded and told.
  EXPECT_THROW(state.db.with([](vantel::db::Connection&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  // The exception above has made the database lock unusable, so no row can be written here, yet
  // the flag must flip and the event must go out.
  vantel::net::set_online(state, &net.host, true, "", false);
  EXPECT_TRUE(state.online.load());
  auto events = net.host.events_named("net-status");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]["online"], true);
}

// A gateway failure (offline) and a probe answer (online) at the same
// moment: whichever flips the flag last must also be the last row and the
// last event, or the pages and the log contradict the state.
TEST(SetOnline, RacingOppositeDecisionsLeaveFlagRowAndEventAgreeing) {
  NetApp net{vantel::net::ClientExtras{}};
  auto& state = *net.app.state;
  constexpr int kRounds = 300;
  int disagreements = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Set directly, which adds no row and no event, so that the offline call in each round is sure
    // to be a change.
    state.online = true;
    // Both threads report ready and then spin until start is set, so that their calls overlap as
    // closely as possible.
    std::atomic<int> ready{0};
    std::atomic<bool> start{false};
    auto one = [&](bool online) {
      ready.fetch_add(1);
      while (!start.load()) std::this_thread::yield();
      vantel::net::set_online(state, &net.host, online, online ? "" : "zapytanie do ?: brak połączenia", false);
    };
    std::thread a(one, false), b(one, true);
    while (ready.load() < 2) std::this_thread::yield();
    start = true;
    a.join();
    b.join();
    auto rows = net.rows("SELECT state FROM connection_log ORDER BY id DESC LIMIT 1");
    auto events = net.host.events_named("net-status");
    bool flag = state.online.load();
    ASSERT_FALSE(rows.empty() || events.empty());  // the offline news always flips a flag that was true
    // Either order is correct as long as all three agree. If offline comes first, online follows
    // and the flag ends true; if online comes first it is no news, and the last row, the last
    // event and the flag all say offline. Mismatches are counted so that the final check shows how
    // often they happen.
    if ((rows[0] == "online") != flag || events.back()["online"].get<bool>() != flag) ++disagreements;
  }
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
