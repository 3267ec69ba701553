// The batched read and the recursive walk under races and refusals: a folder
// swapped for a link while they run, and folders or files the system will
// not open for this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "files/file_ops.h"
#include "files/folder_error.h"
#include "files/read_many.h"
#include "files/walk_tree.h"
#include "files_temp_tree.h"
#include "link_swap.h"

using namespace vantel::files;

namespace {

// Runs `work` on a thread without the capabilities that let root read
// anything (capabilities are per thread), so permission bits apply to it.
template <class F>
void as_plain_user(F&& work) {
  std::thread t([&] {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(::syscall(SYS_capget, &head, data), 0);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << cap);
    ASSERT_EQ(::syscall(SYS_capset, &head, data), 0);
    work();
  });
  t.join();
}

std::string text_of(const ReadBatch& b, const ReadAnswer& a) {
  return std::string(b.bytes.begin() + a.offset, b.bytes.begin() + a.offset + a.length);
}

}  // namespace

TEST(FilesBatch, SwappedLinkNeverLeadsOutside) {
  TempTree t;
  t.file("root/sub/f.txt", "inside");
  t.file("root/sub/g.txt", "inside too");
  t.file("outside/f.txt", "SECRET");
  t.file("outside/g.txt", "SECRET");
  t.file("outside/h.txt", "SECRET");
  t.link("root/swap", t.at("outside"));
  const std::string root = t.at("root").string();

  LinkSwapper swapper(t.at("root/sub"), t.at("root/swap"));
  int leaked = 0;
  int read_inside = 0;
  const std::vector<ReadRequest> requests{{"sub/f.txt", {}}, {"sub/g.txt", {}}, {"sub/h.txt", {}}, {"swap/f.txt", {}}};
  WalkLimits limits;
  for (int i = 0; i < 3000; ++i) {
    auto batch = read_many(root, requests, {});
    for (const auto& a : batch.answers) {
      if (a.state != ReadState::read) continue;
      if (text_of(batch, a) == "SECRET")
        ++leaked;
      else
        ++read_inside;
    }
    auto walked = walk_tree(root, "", limits);
    if (walked)
      for (const auto& e : walked->entries)
        if (e.path.ends_with("h.txt")) ++leaked;
  }
  const long swaps = swapper.stop();
  EXPECT_GT(swaps, 100);
  EXPECT_GT(read_inside, 0);
  EXPECT_EQ(leaked, 0);
}

TEST(FilesBatch, UnreadableEntriesAreSkippedOrFailAlone) {
  TempTree t;
  t.file("root/a.txt", "a");
  t.file("root/closed/inside.txt", "hidden");
  t.file("root/open/b.txt", "b");
  t.file("root/locked.txt", "locked");
  ASSERT_EQ(::chmod(t.base.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(t.at("root/closed").c_str(), 0), 0);
  ASSERT_EQ(::chmod(t.at("root/locked.txt").c_str(), 0), 0);
  const std::string root = t.at("root").string();

  as_plain_user([&] {
    auto walked = walk_tree(root, "", WalkLimits{});
    ASSERT_TRUE(walked) << render(walked.error());
    std::vector<std::string> paths;
    for (const auto& e : walked->entries) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "closed", "locked.txt", "open", "open/b.txt"}));
    ASSERT_EQ(walked->skipped.size(), 1u);
    EXPECT_EQ(walked->skipped[0].path, "closed");
    EXPECT_EQ(walked->skipped[0].reason, "NotAllowedError: system nie pozwala na dostęp: closed");
    // The single listing of that folder gives the same text.
    EXPECT_EQ(render(list_folder(root, "closed").error()), walked->skipped[0].reason);

    auto batch =
        read_many(root, {{"a.txt", {}}, {"locked.txt", {}}, {"closed/inside.txt", {}}, {"open/b.txt", {}}}, {});
    EXPECT_EQ(text_of(batch, batch.answers[0]), "a");
    EXPECT_EQ(render(batch.answers[1].error), render(read_file(root, "locked.txt").error()));
    EXPECT_EQ(render(batch.answers[2].error), render(read_file(root, "closed/inside.txt").error()));
    EXPECT_EQ(text_of(batch, batch.answers[3]), "b");
  });
  ::chmod(t.at("root/closed").c_str(), 0755);
}

TEST(FilesBatch, PipesAndSocketsAreReportedNotListed) {
  TempTree t;
  t.file("root/a.txt", "a");
  t.dir("root/d");
  ASSERT_EQ(::mkfifo(t.at("root/kolejka.md").c_str(), 0644), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", t.at("root/d/gniazdo").c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto walked = walk_tree(t.at("root").string(), "", WalkLimits{});
  ::close(sock);
  ASSERT_TRUE(walked) << render(walked.error());
  std::vector<std::string> paths, skipped;
  for (const auto& e : walked->entries) paths.push_back(e.path);
  for (const auto& s : walked->skipped) skipped.push_back(s.path + " " + s.reason + (s.failure ? " !" : ""));
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "d"}));
  EXPECT_EQ(skipped, (std::vector<std::string>{
                         "d/gniazdo NotAllowedError: \u201Ed/gniazdo\u201D nie jest zwykłym plikiem !",
                         "kolejka.md NotAllowedError: \u201Ekolejka.md\u201D nie jest zwykłym plikiem !"}));
}

// A mount inside the folder is reported and not entered, so a mount that
// stops answering cannot hold the walk. The mount is made in a private mount
// namespace of a child process (a user namespace where the machine allows
// one), so the test needs no privileges and leaves nothing mounted.
TEST(FilesBatch, WalksDoNotEnterOtherFileSystems) {
  TempTree t;
  t.file("root/a.txt", "a");
  t.file("root/d/b.txt", "b");
  t.dir("root/pendrive");
  std::string root = t.at("root").string();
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
    std::string mnt = root + "/pendrive";
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) say("SKIP no mount");
    int fd = ::open((mnt + "/inside.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    ::close(fd);
    auto walked = walk_tree(root, "", WalkLimits{});
    if (!walked) say("FAIL " + render(walked.error()));
    std::string out;
    for (const auto& e : walked->entries) out += "entry " + e.path + "\n";
    for (const auto& s : walked->skipped) out += "skip " + s.path + " " + s.reason + "\n";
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
  EXPECT_EQ(got, "entry a.txt\nentry d\nentry d/b.txt\nentry pendrive\nskip pendrive " +
                     std::string(kSkippedOtherFileSystem) + "\n");
}

// A user-space file system whose program never answers (a stalled network
// or FUSE mount): a stat of its mount point waits for ever. The walk and
// the single listing recognise the mount point from what the system
// already holds and answer at once. The mount is made in a
// private mount namespace of a child, on a /dev/fuse nobody reads; the child
// is killed if a listing hangs, and the mount ends with it.
TEST(FilesBatch, AStalledMountDoesNotHoldTheWalk) {
  TempTree t;
  t.file("root/a.txt", "a");
  t.dir("root/siec");
  std::string root = t.at("root").string();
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
    if (::unshare(CLONE_NEWNS) != 0) say("SKIP no mount namespace");
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) say("SKIP no /dev/fuse");
    std::string opts = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    std::string mnt = root + "/siec";
    if (::mount("vantel-stalled", mnt.c_str(), "fuse", 0, opts.c_str()) != 0) say("SKIP no FUSE mount");
    // Proof that the mount hangs: a plain stat of it never returns.
    pid_t probe = ::fork();
    if (probe == 0) {
      struct stat st {};
      ::stat(mnt.c_str(), &st);
      ::_exit(0);
    }
    ::usleep(300 * 1000);
    int probe_status = 0;
    if (::waitpid(probe, &probe_status, WNOHANG) != 0) say("SKIP the mount answered");
    ::kill(probe, SIGKILL);
    ::alarm(10);  // a listing that hangs ends the child, and the test fails
    std::string out;
    auto walked = walk_tree(root, "", WalkLimits{});
    if (!walked) say("FAIL walk " + render(walked.error()));
    for (const auto& s : walked->skipped) out += "skip " + s.path + " " + s.reason + "\n";
    auto listed = list_folder(root, "");
    if (!listed) say("FAIL list " + render(listed.error()));
    for (const auto& e : *listed) out += "list " + e.name + "\n";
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
  ASSERT_TRUE(WIFEXITED(status)) << "a listing hung on the stalled mount";
  EXPECT_EQ(got, "skip siec " + std::string(kSkippedOtherFileSystem) + "\nlist a.txt\nlist siec\n");
}

TEST(FilesBatch, BinaryHeads) {
  auto bin = [](std::string s) {
    return head_is_binary(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), 8000);
  };
  EXPECT_FALSE(bin("zwykły tekst"));
  EXPECT_FALSE(bin("ends mid letter \xC5"));
  EXPECT_FALSE(bin("ends mid letter \xF0\x9F\x98"));
  EXPECT_TRUE(bin(std::string("zero\0byte", 9)));
  EXPECT_TRUE(bin("\xFF\xD8\xFF\xE0 jpeg"));
  EXPECT_TRUE(bin("bad \xC5 middle"));
  EXPECT_TRUE(bin("surrogate \xED\xA0\x80 x"));
  // A zero byte after the first 8000 does not count (the text test ignores it).
  EXPECT_FALSE(bin(std::string(8000, 'a') + std::string(1, '\0')));
}

TEST(FilesBatch, NamesTheAppCannotUseAreReported) {
  TempTree t;
  t.file("root/a.md", "a");
  t.file("root/Spotkanie 10:30.md", "x");
  t.file("root/\x8Fwiczenia.md", "x");  // "Ćwiczenia.md" in CP852, from a Windows archive
  auto walked = walk_tree(t.at("root").string(), "", WalkLimits{});
  ASSERT_TRUE(walked) << render(walked.error());
  ASSERT_EQ(walked->entries.size(), 1u);
  std::vector<std::string> skipped;
  for (const auto& s : walked->skipped) skipped.push_back(s.path);
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{"Spotkanie 10:30.md", "\xEF\xBF\xBDwiczenia.md"}));
  for (const auto& s : walked->skipped) {
    EXPECT_FALSE(s.failure);
    EXPECT_FALSE(s.reason.empty());
  }
}
