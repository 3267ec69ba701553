/*
 * Checks shared-state helpers and application start-up: a lock that stays shut after its holder
 * throws, clock times cut to whole seconds, a wake-up signal, run_setup and the settings
 * overrides. The tests share no state with one another. The setup test works in its own temporary
 * folder and gives each App a dispatcher and a data folder before calling run_setup.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/app.h"
#include "lib/clock.h"
#include "lib/guarded.h"

namespace fs = std::filesystem;
using namespace vantel;

TEST(Guarded, FailedHolderMakesTheLockUnusableForEveryLaterUser) {
  Guarded<int> g(1);
  EXPECT_EQ(g.with([](int& v) { return ++v; }).value(), 2);
  // The exception reaches the caller, but v may be half changed, so the lock stays closed: later
  // with() calls return an empty result and do not run their callable.
  EXPECT_THROW(g.with([](int& v) {
    v = 99;  // half-done change
    throw std::runtime_error("holder failed");
  }),
               std::runtime_error);
  EXPECT_FALSE(g.usable());
  bool called = false;
  EXPECT_FALSE(g.with([&](int&) { called = true; }));
  EXPECT_FALSE(g.with([&](int& v) { return v; }).has_value());
  EXPECT_FALSE(called);
}

TEST(Clock, NowSecondsTruncatesAndClampsBefore1970) {
  using namespace std::chrono;
  EXPECT_EQ(seconds_since_epoch(system_clock::time_point{} - seconds(5)), 0);
  // Part seconds are dropped, not rounded: 1999 ms gives 1. Times before the epoch give 0, never a
  // negative number.
  EXPECT_EQ(seconds_since_epoch(system_clock::time_point{} - milliseconds(1)), 0);
  EXPECT_EQ(seconds_since_epoch(system_clock::time_point{} + milliseconds(1999)), 1);
  EXPECT_GT(now_seconds(), 1'700'000'000);
}

TEST(WakeSignal, ManyRequestsLeaveOnePermit) {
  WakeSignal s;
  s.notify();
  s.notify();
  s.notify();
  // Three notify() calls add up to one permit. This take() uses it, so the next take() and the
  // short wait find nothing.
  EXPECT_TRUE(s.take());
  EXPECT_FALSE(s.take());
  EXPECT_FALSE(s.wait_for(std::chrono::milliseconds(10)));
  s.notify();
  EXPECT_TRUE(s.wait_for(std::chrono::milliseconds(10)));
}

namespace {
struct NullHost : ipc::HostPort {
  bool deliver(const std::string&, std::uint32_t, std::uint64_t, std::string) override { return true; }
  void emit(std::string_view, std::string) override {}
};
fs::path temp_dir() {
  // The random suffix keeps runs apart, since create_directories also accepts a folder that
  // already exists.
  std::random_device rd;
  auto p = fs::temp_directory_path() / ("vantel-setup-" + std::to_string(rd()));
  fs::create_directories(p);
  return p;
}
}  // namespace

TEST(Setup, CreatesDataFolderAndDatabaseOrReportsWhy) {
  fs::path root = temp_dir();
  // Both dispatchers are given this host's address, so it is declared outside the blocks and
  // outlives each App.
  NullHost host;
  {
    App app;
    app.dispatcher = std::make_unique<ipc::Dispatcher>("k", ipc::DispatcherConfig{{"o"}}, &host);
    app.platform.roaming_data_dir = root / "config";
    auto r = run_setup(app);
    ASSERT_TRUE(r.ok()) << r.error().text;
    ASSERT_TRUE(app.state);
    EXPECT_TRUE(fs::exists(root / "config" / app.settings.app_id / "vantel.db"));
    EXPECT_TRUE(app.state->db.usable());
    EXPECT_EQ(app.settings.user_agent(), "vantel-desktop/0.2.1");
  }
  {
    // A regular file where the config folder should be.
    std::ofstream(root / "plain") << "x";
    App app;
    app.dispatcher = std::make_unique<ipc::Dispatcher>("k", ipc::DispatcherConfig{{"o"}}, &host);
    app.platform.roaming_data_dir = root / "plain";
    auto r = run_setup(app);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(app.state);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(setup_failure_line(r.error()).rfind("Failed to setup app: ", 0), 0u);
  }
  fs::remove_all(root);
}

TEST(Settings, OverridesReplaceOnlyNamedKeysAndCheckTypes) {
  AppSettings s = built_in_settings();
  auto before = s.api_hosts;
  ASSERT_TRUE(apply_overrides(s, Json::parse(R"({"sign_in_hosts":["a.test"],"site_origin":"https://x.test"})")).ok());
  EXPECT_EQ(s.sign_in_hosts, std::vector<std::string>{"a.test"});
  EXPECT_EQ(s.site_origin, "https://x.test");
  EXPECT_EQ(s.api_hosts, before);
  EXPECT_FALSE(apply_overrides(s, Json::parse(R"({"api_hosts":"not a list"})")).ok());
  EXPECT_FALSE(apply_overrides(s, Json::parse(R"([1])")).ok());
}
