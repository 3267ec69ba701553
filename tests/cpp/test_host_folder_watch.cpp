// The live index: whatever happens in the folder from outside, the index a
// page keeps from the watch's messages ends up equal to a fresh walk, never
// names anything outside the folder, and stops when asked or when the page
// is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "files/entry_stamp.h"
#include "folder_app.h"
#include "host/common/inotify_watch.h"

using vantel::Json;
using Kind = vantel::ipc::Response::Kind;
using namespace std::chrono_literals;

namespace {

struct Entry {
  std::string kind;
  std::uint64_t size;
  std::string stamp;
  bool operator==(const Entry&) const = default;
};
using Index = std::map<std::string, Entry>;

void apply_columns(Index& index, const Json& w) {
  const std::string kinds = w["kinds"];
  // A folder's own times change with every entry made in it, which no
  // page looks at and the watch does not report: only files carry a stamp.
  for (std::size_t i = 0; i < w["paths"].size(); ++i) {
    bool folder = kinds[i] == 'd';
    index[w["paths"][i]] = {folder ? "directory" : "file", w["sizes"][i],
                            folder ? "" : w["stamps"][i].get<std::string>()};
  }
}

void erase_under(Index& index, const std::string& folder, bool itself) {
  const std::string prefix = folder + "/";
  for (auto it = index.begin(); it != index.end();) {
    if ((itself && it->first == folder) || it->first.starts_with(prefix))
      it = index.erase(it);
    else
      ++it;
  }
}

struct FolderWatch : GrantedFolderTest {
  static constexpr std::uint32_t kChannel = 7;
  const Json limits = {{"max_depth", 4}, {"skip_names", {"node_modules"}}, {"skip_hidden", true}};
  Index index;
  std::size_t applied = 0;
  std::vector<std::string> seen_paths;  // every path any message named
  int rescans = 0;
  // The watcher's system calls; tests replace some to play the system's limits.
  vantel::host::InotifyCalls calls = vantel::host::system_inotify_calls();

  // The index is compared with walks made right after the changes, whose
  // stamps the racy window would rightly make unique.
  void SetUp() override {
    vantel::files::set_racy_window_for_tests(0);
    GrantedFolderTest::SetUp();
    f.app.platform.watch_folder = [this](vantel::WatchScope scope, vantel::WatchEvents events) {
      return vantel::host::watch_with_inotify(std::move(scope), std::move(events), calls);
    };
  }
  void TearDown() override { vantel::files::set_racy_window_for_tests(3'000'000'000LL); }

  Json call(const std::string& cmd, Json args) {
    args["root"] = id;
    auto r = f.json(cmd, args);
    if (r.kind == Kind::bytes) return Json::parse(std::string(r.bytes.begin(), r.bytes.end()));
    EXPECT_EQ(r.kind, Kind::json) << r.text;
    return r.kind == Kind::json ? Json::parse(r.text) : Json();
  }

  std::string watched;  // the folder watched and walked, "" for the granted one

  Index walk() {
    Json args = limits;
    args["path"] = watched;
    Index out;
    apply_columns(out, call("folder_walk", args));
    return out;
  }

  // The watch's call stays open while it runs; its answer comes here.
  std::shared_ptr<std::promise<vantel::ipc::Response>> watch_answer;
  std::future<vantel::ipc::Response> watch_ended;

  // Starts a watch; the first message of its channel says whether it is
  // live. Then the page's one walk.
  Json start() {
    Json args = limits;
    args["root"] = id;
    args["path"] = watched;
    args["onChange"] = {{"__channel", kChannel}};
    vantel::ipc::Call c;
    c.command = "folder_watch";
    std::string text = args.dump();
    c.body.assign(text.begin(), text.end());
    c.key = FolderApp::kKey;
    c.origin = "vantel://localhost";
    c.window = "main";
    c.page = "p1";
    watch_answer = std::make_shared<std::promise<vantel::ipc::Response>>();
    watch_ended = watch_answer->get_future();
    std::size_t before = messages();
    f.app.dispatcher->dispatch(std::move(c),
                               [p = watch_answer](vantel::ipc::Response r) { p->set_value(std::move(r)); });
    // The first message, or the call's answer when the watch never ran.
    std::unique_lock lock(f.host.m);
    for (int i = 0; i < 500 && f.host.delivered.size() <= before; ++i) {
      if (watch_ended.wait_for(0s) == std::future_status::ready) break;
      f.host.arrived.wait_for(lock, 10ms, [&] { return f.host.delivered.size() > before; });
    }
    if (f.host.delivered.size() <= before) return Json();
    Json first = Json::parse(f.host.delivered[before].second);
    applied = before + 1;
    lock.unlock();
    index = walk();
    return first;
  }

  // How the watch's call was answered, once it stopped.
  Json ended() {
    if (watch_ended.wait_for(5s) != std::future_status::ready) return Json("still running");
    auto r = watch_ended.get();
    return r.kind == Kind::json ? Json::parse(r.text) : Json(r.text);
  }

  // Applies every message that came, as the page's store does; then waits
  // until none has come for `quiet`.
  void settle(std::chrono::milliseconds quiet = 250ms) {
    std::unique_lock lock(f.host.m);
    while (true) {
      for (; applied < f.host.delivered.size(); ++applied) {
        ASSERT_EQ(f.host.delivered[applied].first, kChannel);
        take(Json::parse(f.host.delivered[applied].second));
      }
      if (!f.host.arrived.wait_for(lock, quiet, [&] { return f.host.delivered.size() > applied; })) return;
    }
  }

  void take(const Json& m) {
    if (m.contains("rescan")) {
      ++rescans;
      index = Index();  // filled by the walk the page makes next
      return;
    }
    ASSERT_FALSE(m.contains("ended")) << m.dump();
    for (const auto& p : m["gone"]) {
      seen_paths.push_back(p);
      erase_under(index, p, true);
    }
    for (const auto& p : m["folders"]) erase_under(index, p, false);
    for (const auto& p : m["found"]["paths"]) seen_paths.push_back(p);
    apply_columns(index, m["found"]);
  }

  std::size_t messages() {
    std::lock_guard lock(f.host.m);
    return f.host.delivered.size();
  }
};

std::string describe(const Index& index) {
  std::string out;
  for (const auto& [p, e] : index) out += p + " " + e.kind + " " + std::to_string(e.size) + " " + e.stamp + "\n";
  return out;
}

}  // namespace

TEST_F(FolderWatch, OutsideChangesKeepTheIndexEqualToAWalk) {
  f.tree.file("work/AI/notatki/plan.md", "plan");
  f.tree.file("work/AI/.vantel/rozmowy/a.json", "{}");
  f.tree.file("outside/skarb/SECRET.txt", "x");
  ASSERT_EQ(start()["live"], true);
  const std::string root = f.tree.at("work/AI").string();

  // Files made, written, renamed and removed; a tree made at once (its
  // files may come before its folder is watched); folders moved in, around
  // and out; inside folders the walk passes over.
  f.tree.file("work/AI/nowy.md", "nowy");
  f.tree.file("work/AI/notatki/plan.md", "plan, dłuższy");
  f.tree.file("work/AI/a/b/c/d.txt", "głęboko");
  f.tree.file("work/AI/a/b/c/e/za-gleboko.txt", "nie");
  ASSERT_EQ(::rename((root + "/nowy.md").c_str(), (root + "/stary.md").c_str()), 0);
  ASSERT_EQ(::rename(f.tree.at("outside/skarb").c_str(), (root + "/skarb").c_str()), 0);
  ASSERT_EQ(::rename((root + "/a/b").c_str(), (root + "/notatki/b").c_str()), 0);
  f.tree.file("work/AI/node_modules/m/index.js", "m");
  f.tree.file("work/AI/.vantel/wersje/x", "v");
  f.tree.link("work/AI/link", f.tree.at("outside"));
  settle();
  EXPECT_EQ(describe(index), describe(walk()));

  ASSERT_EQ(::rename((root + "/skarb").c_str(), f.tree.at("outside/skarb").c_str()), 0);
  std::filesystem::remove_all(root + "/notatki");
  settle();
  EXPECT_EQ(describe(index), describe(walk()));
  EXPECT_TRUE(index == walk());
  EXPECT_FALSE(index.count("skarb/SECRET.txt"));
  EXPECT_EQ(rescans, 0);
}

// Thousands of outside operations at random, in bursts: files and folders
// made, written, renamed across folders, removed, moved out and back in.
TEST_F(FolderWatch, RandomOperationsConverge) {
  ASSERT_EQ(start()["live"], true);
  const std::string root = f.tree.at("work/AI").string();
  const std::string outside = f.tree.at("outside").string();
  f.tree.dir("outside");
  std::mt19937 rng(20261221);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> dirs = {"", "d0", "d1", "d0/e0", "d1/e1", "d0/e0/f0"};
  auto some_dir = [&] { return dirs[static_cast<std::size_t>(pick(static_cast<int>(dirs.size())))]; };
  auto at = [&](const std::string& rel) { return rel.empty() ? root : root + "/" + rel; };
  for (int round = 0; round < 8; ++round) {
    for (int op = 0; op < 400; ++op) {
      std::string d = some_dir();
      std::string file = at(d) + "/p" + std::to_string(pick(6)) + ".txt";
      switch (pick(7)) {
        case 0:
        case 1:
          std::filesystem::create_directories(at(d));
          std::ofstream(file) << std::string(static_cast<std::size_t>(pick(100)), 'x');
          break;
        case 2: ::unlink(file.c_str()); break;
        case 3: ::rename(file.c_str(), (at(some_dir()) + "/p" + std::to_string(pick(6)) + ".txt").c_str()); break;
        case 4: ::mkdir(at(d).c_str(), 0755); break;
        case 5: {
          std::string away = outside + "/moved" + std::to_string(pick(3));
          std::error_code ec;
          std::filesystem::remove_all(away, ec);
          if (!d.empty()) ::rename(at(d).c_str(), away.c_str());
          break;
        }
        case 6: {
          std::string back = outside + "/moved" + std::to_string(pick(3));
          if (!d.empty()) ::rename(back.c_str(), at(d).c_str());
          break;
        }
      }
    }
    settle();
    if (rescans > 0) index = walk();
    ASSERT_EQ(describe(index), describe(walk())) << "round " << round;
  }
}

// A folder swapped again and again for a link to a folder outside: no
// message ever names what lies outside.
TEST_F(FolderWatch, ALinkSwappedInNeverLeadsOutside) {
  f.tree.file("work/AI/sub/plik.txt", "in");
  f.tree.file("outside/SECRET.txt", "secret");
  ASSERT_EQ(start()["live"], true);
  const std::string sub = f.tree.at("work/AI/sub").string();
  const std::string kept = f.tree.at("kept").string();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) std::ofstream(f.tree.at("outside/SECRET.txt")) << i;
  });
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(::rename(sub.c_str(), kept.c_str()), 0);
    ASSERT_EQ(::symlink(f.tree.at("outside").c_str(), sub.c_str()), 0);
    std::ofstream(f.tree.at("work/AI/x.txt")) << i;
    ASSERT_EQ(::unlink(sub.c_str()), 0);
    ASSERT_EQ(::rename(kept.c_str(), sub.c_str()), 0);
  }
  stop = true;
  writer.join();
  settle();
  for (const auto& p : seen_paths) EXPECT_EQ(p.find("SECRET"), std::string::npos) << p;
  EXPECT_EQ(describe(index), describe(walk()));
}

// A folder inside the granted one: paths come from it, as its walk gives them.
TEST_F(FolderWatch, AFolderInsideIsWatchedFromItself) {
  f.tree.file("work/AI/projekt/a.md", "a");
  watched = "projekt";
  ASSERT_EQ(start()["live"], true);
  f.tree.file("work/AI/projekt/b/c.md", "c");
  f.tree.file("work/AI/projekt/a.md", "a, dłużej");
  f.tree.file("work/AI/poza.md", "poza");
  settle();
  EXPECT_EQ(describe(index), describe(walk()));
  EXPECT_TRUE(index.count("b/c.md"));
  EXPECT_FALSE(index.count("poza.md"));
}

TEST_F(FolderWatch, StopsWhenAskedOrWhenThePageIsGone) {
  Json started = start();
  ASSERT_EQ(started["live"], true);
  f.tree.file("work/AI/a.txt", "a");
  settle();
  EXPECT_TRUE(index.count("a.txt"));
  EXPECT_EQ(call("folder_unwatch", {{"watch", started["watch"]}}), Json(true));
  EXPECT_EQ(ended(), Json({{"ended", "zatrzymana"}}));
  EXPECT_EQ(call("folder_unwatch", {{"watch", started["watch"]}}), Json(false));
  std::size_t before = messages();
  f.tree.file("work/AI/b.txt", "b");
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(messages(), before);

  // A new watch of the same folder by the same page replaces the old one.
  ASSERT_EQ(start()["live"], true);
  auto first = std::move(watch_ended);
  ASSERT_EQ(start()["live"], true);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(Json::parse(first.get().text), Json({{"ended", "zastąpiona nową"}}));

  // A page that is gone takes its watch with it at its next change.
  {
    std::lock_guard lock(f.host.m);
    f.host.gone = true;
  }
  f.tree.file("work/AI/c.txt", "c");
  EXPECT_EQ(ended(), Json({{"ended", "strona zamknięta"}}));
}

TEST_F(FolderWatch, HostsWithoutAWatcherAndBadArguments) {
  f.app.platform.watch_folder = nullptr;
  Json r = call("folder_watch", {{"onChange", {{"__channel", 1}}}});
  EXPECT_EQ(r, Json({{"live", false}, {"reason", "system plików nie zgłasza zmian"}}));
  SetUp();
  EXPECT_EQ(f.json("folder_watch", {{"root", id}}).kind, Kind::error);
  EXPECT_EQ(
      f.json("folder_watch", {{"root", "0123456789abcdef0123456789abcdef"}, {"onChange", {{"__channel", 1}}}}).text,
      "NotFoundError: aplikacja nie zna tego folderu, wskaż go ponownie");
  // The folder itself going away ends the watch.
  ASSERT_EQ(start()["live"], true);
  std::filesystem::rename(f.tree.at("work/AI"), f.tree.at("work/AI2"));
  EXPECT_EQ(ended(), Json({{"ended", "folder zniknął"}}));
}

// The system's queue running over (played: the events of one read dropped
// and an overflow reported in their place): the page is told to walk again,
// and folders made meanwhile, which had no watch, are watched from then on.
TEST_F(FolderWatch, LostEventsAskForAWalkAndRewatchTheTree) {
  std::atomic<bool> drop{false};
  auto real_read = calls.read_events;
  calls.read_events = [&, real_read](int ino, void* buf, std::size_t size) -> ssize_t {
    ssize_t got = real_read(ino, buf, size);
    if (got <= 0 || !drop.exchange(false)) return got;
    auto* ev = static_cast<inotify_event*>(buf);
    *ev = inotify_event{};
    ev->wd = -1;
    ev->mask = IN_Q_OVERFLOW;
    return sizeof(inotify_event);
  };
  ASSERT_EQ(start()["live"], true);
  drop = true;
  f.tree.file("work/AI/nowy/w-srodku.md", "zgubione zdarzenie");
  settle();
  ASSERT_EQ(rescans, 1);
  EXPECT_TRUE(index.empty());
  index = walk();  // what the page does on a rescan
  EXPECT_TRUE(index.count("nowy/w-srodku.md"));
  // The folder made while events were lost is watched now.
  f.tree.file("work/AI/nowy/potem.md", "widziany");
  settle();
  EXPECT_TRUE(index.count("nowy/potem.md"));
  EXPECT_EQ(describe(index), describe(walk()));
}

// Watches running out (played: the system refuses more than a few): at the
// start the folder is not watched and the call says why, so the page walks;
// a folder that appears later ends the watch the same way, never leaving a
// half-watched tree.
TEST_F(FolderWatch, WatchesRunningOutFallBackToWalks) {
  std::atomic<int> left{2};
  auto real_add = calls.add_watch;
  calls.add_watch = [&, real_add](int ino, const char* path, std::uint32_t mask) {
    if (left.fetch_sub(1) <= 0) {
      errno = ENOSPC;
      return -1;
    }
    return real_add(ino, path, mask);
  };
  f.tree.dir("work/AI/a");
  f.tree.dir("work/AI/b");
  EXPECT_EQ(start(), Json());  // not live: no message, only the call's answer
  EXPECT_EQ(ended(), Json({{"ended", vantel::kWatchNoWatches}}));

  left = 3;
  ASSERT_EQ(start()["live"], true);
  f.tree.file("work/AI/c/d.md", "d");
  EXPECT_EQ(ended(), Json({{"ended", vantel::kWatchNoWatches}}));
}

// The page walks when the watch says it is live; a change made while the
// watcher is still putting its watches in place must reach the page by one
// or the other, so the message waits until the watches are in.
TEST_F(FolderWatch, AChangeWhileTheWatchStartsIsNeverMissed) {
  auto real_add = calls.add_watch;
  std::atomic<bool> first{true};
  calls.add_watch = [&, real_add](int ino, const char* path, std::uint32_t mask) {
    if (first.exchange(false)) {
      std::this_thread::sleep_for(150ms);  // long enough for a walk started early to be over
      f.tree.file("work/AI/w trakcie.md", "x");
    }
    return real_add(ino, path, mask);
  };
  ASSERT_EQ(start()["live"], true);
  settle();
  EXPECT_TRUE(index.count("w trakcie.md"));
  EXPECT_EQ(describe(index), describe(walk()));
}

// A network or user-space file system raises no events for changes made
// elsewhere: it is never watched, and the page walks.
TEST_F(FolderWatch, FileSystemsWithoutEventsAreNotWatched) {
  for (long type : {0x65735546L /* FUSE */, 0x6969L /* NFS */, 0xFE534D42L /* SMB2 */, -1L /* unknown */}) {
    calls.fs_type = [type](int) { return type; };
    EXPECT_EQ(start(), Json()) << type;
    EXPECT_EQ(ended(), Json({{"ended", vantel::kWatchNoEvents}})) << type;
  }
}

// A mount inside the folder is not entered, as the walk does not enter it:
// what changes on it raises nothing, and the folder itself is still watched.
TEST_F(FolderWatch, MountsInsideAreNotEntered) {
  f.tree.dir("work/AI/pendrive");
  const std::string root = f.tree.at("work/AI").string();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    auto say = [&](const std::string& text) {
      (void)!::write(pipe_fds[1], text.data(), text.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) say("SKIP no namespaces");
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const std::string mnt = root + "/pendrive";
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) say("SKIP no mount");
    ::mkdir((mnt + "/w-srodku").c_str(), 0755);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> seen;
    vantel::WatchEvents events;
    events.changed = [&](std::vector<std::string> paths) {
      std::lock_guard lock(m);
      seen.insert(seen.end(), paths.begin(), paths.end());
      cv.notify_all();
    };
    events.lost = [] {};
    events.ended = [](std::string) {};
    auto w = vantel::host::watch_with_inotify(vantel::WatchScope{root, "", 8, {}, true}, std::move(events));
    if (!w) say("FAIL " + w.error());
    auto touch = [](const std::string& p) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)); };
    touch(mnt + "/na-pendrive.txt");
    touch(mnt + "/w-srodku/glebiej.txt");
    touch(root + "/obok.txt");
    std::unique_lock lock(m);
    cv.wait_for(lock, 3s, [&] { return std::find(seen.begin(), seen.end(), "obok.txt") != seen.end(); });
    std::this_thread::sleep_for(200ms);
    std::string out;
    for (const auto& p : seen) out += p + "\n";
    say(out);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got.starts_with("SKIP")) GTEST_SKIP() << got;
  EXPECT_EQ(got, "obok.txt\n");
}
