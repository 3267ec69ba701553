// Two processes on one folder: the folder lock serialises them, so 200
// read-change-write steps from two processes lose nothing; a lock held by a
// process that dies is free at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "files/content_tag.h"
#include "files/file_ops.h"
#include "files/folder_lock.h"
#include "files/replace_file.h"
#include "files_temp_tree.h"

using namespace vantel::files;

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Polls every 200 microseconds until the lock is had. The outer result says whether the try itself
// worked and the inner value whether the lock was got, so a failed try is repeated just like a
// busy one and the loop has no time limit.
UniqueFd take(const std::string& root, const std::string& name) {
  for (;;) {
    auto r = try_folder_lock(root, name);
    if (r && *r) return std::move(**r);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// 100 appends of lines "{who} {i}", each under the lock; exits with the
// number of conflicts met.
[[noreturn]] void appender(const std::string& root, char who) {
  int conflicts = 0;
  for (int i = 0; i < 100; ++i) {
    // The lock is taken before the read and lives to the end of the loop body, so read, tag and
    // replace form one step. If the read came first, the other process could write in between and
    // the tag would no longer match.
    UniqueFd lock = take(root, "plik:log.md");
    auto old = read_file(root, "log.md");
    std::string text(old->begin(), old->end());
    std::string next = text + who + " " + std::to_string(i) + "\n";
    // Each step has its own name here, from "v/a0" to "v/b99", so the two processes never pass the
    // same one.
    std::string keep = std::string("v/") + who + std::to_string(i);
    auto r = replace_file(root, {"log.md", bytes_of(next), Expect::tag, content_tag(*old), keep, ""});
    // A failed call counts like a conflict. The sum is at most 100, which fits the 8 bits of an
    // exit status.
    if (!r || r->conflict != Conflict::none) ++conflicts;
  }
  ::_exit(conflicts);
}

}  // namespace

TEST(FolderLock, TwoProcessesSerialiseAndLoseNothing) {
  TempTree t;
  t.dir("root/v");
  t.file("root/log.md", "");
  const std::string root = t.at("root").string();
  pid_t a = ::fork();
  // The child leaves through _exit in appender, so it never comes back to fork the second child or
  // to run the checks.
  if (a == 0) appender(root, 'a');
  pid_t b = ::fork();
  if (b == 0) appender(root, 'b');
  int sa = 0, sb = 0;
  ::waitpid(a, &sa, 0);
  ::waitpid(b, &sb, 0);
  ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
  EXPECT_EQ(WEXITSTATUS(sa) + WEXITSTATUS(sb), 0) << "conflicts under the lock";
  std::istringstream lines(t.read("root/log.md"));
  int count = 0;
  for (std::string line; std::getline(lines, line);) ++count;
  // Two processes with 100 lines each; a lost update would leave fewer.
  EXPECT_EQ(count, 200);
}

TEST(FolderLock, HeldUntilTheHolderDies) {
  TempTree t;
  t.dir("root");
  const std::string root = t.at("root").string();
  // The child writes to this pipe once it has the lock. Without that signal the parent could try
  // first and find the lock free.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    UniqueFd lock = take(root, "rozmowa:abc");
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto busy = try_folder_lock(root, "rozmowa:abc");
  ASSERT_TRUE(busy);
  // A busy lock is a successful answer with nothing in it, not an error.
  EXPECT_FALSE(*busy) << "a lock another process holds";
  auto other = try_folder_lock(root, "rozmowa:inna");
  ASSERT_TRUE(other && *other) << "another name is another lock";
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // waitpid has returned, so the holder's descriptors are closed and one try has to be enough.
  auto free_now = try_folder_lock(root, "rozmowa:abc");
  ASSERT_TRUE(free_now);
  EXPECT_TRUE(*free_now);
  ::close(ready[0]);
  ::close(ready[1]);
}
