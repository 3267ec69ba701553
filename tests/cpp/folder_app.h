// A core App for the folder command tests: a dispatcher with a recording
// host, a database in a scratch folder, and a picker the test answers.
#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "app/app.h"
#include "files_temp_tree.h"

// Keeps the channel messages it is given, so watch tests can read them;
// `gone` makes every later delivery fail, as for a page that went away.
struct RecordingHost : vantel::ipc::HostPort {
  std::mutex m;
  std::condition_variable arrived;
  std::vector<std::pair<std::uint32_t, std::string>> delivered;
  bool gone = false;
  bool deliver(const std::string&, std::uint32_t channel, std::uint64_t, std::string json) override {
    std::lock_guard lock(m);
    if (gone) return false;
    delivered.emplace_back(channel, std::move(json));
    arrived.notify_all();
    return true;
  }
  void emit(std::string_view, std::string) override {}
};

struct FolderApp {
  static constexpr const char* kKey = "00112233445566778899aabbccddeeff";
  TempTree tree;
  RecordingHost host;
  vantel::App app;
  std::mutex pick_mutex;
  vantel::Result<std::optional<std::filesystem::path>> next_pick = std::optional<std::filesystem::path>{};

  FolderApp() {
    app.dispatcher = std::make_unique<vantel::ipc::Dispatcher>(
        kKey, vantel::ipc::DispatcherConfig{{"vantel://localhost"}, {"main"}, 200u << 20, 4}, &host);
    app.platform.home_dir = tree.at("home/ala");
    tree.dir("home/ala");
    app.platform.pick_folder = [this]() {
      std::lock_guard lock(pick_mutex);
      return next_pick;
    };
    auto conn = vantel::db::open(tree.at("data"), "0.2.1");
    if (conn) app.state = std::make_shared<vantel::AppState>(std::move(conn.value()));
    vantel::register_commands(app);
  }

  void answer_pick(vantel::Result<std::optional<std::filesystem::path>> answer) {
    std::lock_guard lock(pick_mutex);
    next_pick = std::move(answer);
  }

  vantel::ipc::Response call(vantel::ipc::Call c) {
    c.key = kKey;
    c.origin = "vantel://localhost";
    c.window = "main";
    c.page = "p1";
    std::promise<vantel::ipc::Response> p;
    auto f = p.get_future();
    app.dispatcher->dispatch(std::move(c), [&](vantel::ipc::Response r) { p.set_value(std::move(r)); });
    return f.get();
  }

  vantel::ipc::Response json(const std::string& command, const vantel::Json& args) {
    vantel::ipc::Call c;
    c.command = command;
    std::string text = args.dump();
    c.body.assign(text.begin(), text.end());
    return call(std::move(c));
  }

  vantel::ipc::Response raw(const std::string& command, std::string body, vantel::ipc::Headers headers) {
    vantel::ipc::Call c;
    c.command = command;
    c.raw = true;
    c.body.assign(body.begin(), body.end());
    c.headers = std::move(headers);
    return call(std::move(c));
  }

  // Picks `folder` through the command; the root identifier, or "" on failure.
  std::string grant(const std::filesystem::path& folder) {
    answer_pick(std::optional<std::filesystem::path>{folder});
    auto r = json("folder_pick", vantel::Json::object());
    if (r.kind != vantel::ipc::Response::Kind::json) return "";
    return vantel::Json::parse(r.text)["id"].get<std::string>();
  }
};

// A test with the folder "work/AI" of the scratch tree granted as `id`.
struct GrantedFolderTest : ::testing::Test {
  FolderApp f;
  std::string id;
  void SetUp() override {
    ASSERT_TRUE(f.app.state);
    f.tree.dir("work/AI");
    id = f.grant(f.tree.at("work/AI"));
    ASSERT_EQ(id.size(), 32u);
  }
};
