// The process making checked replacements is killed at random moments: the
// file always holds one whole content, no empty file appears anywhere, and
// what the file held before the kill is never lost (it is the file, a kept
// copy, or the displaced file still under its temporary name).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "files/content_tag.h"
#include "files/replace_file.h"
#include "files_temp_tree.h"

namespace fs = std::filesystem;
using namespace vantel::files;

namespace {

std::string content_of(int round, int i) {
  std::string head = "pokolenie " + std::to_string(round) + "-" + std::to_string(i) + "\n";
  return head + std::string(512 * 1024, static_cast<char>('a' + (round + i) % 26)) + "\nkoniec\n";
}
bool whole(const std::string& s) { return s.starts_with("pokolenie ") && s.ends_with("\nkoniec\n"); }
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(ReplaceKill, FileStaysWholeAndNothingIsLost) {
  // A few dozen kills in the suite; bench/run-kill-bench asks for hundreds.
  const char* rounds = std::getenv("VANTEL_KILL_ROUNDS");
  const int kKills = rounds ? std::max(1, std::atoi(rounds)) : 40;
  TempTree t;
  t.dir("root/d");
  t.dir("root/v");
  t.file("root/d/f.md", content_of(0, 0));
  const std::string root = t.at("root").string();
  std::mt19937 rng(424242);
  std::uniform_int_distribution<int> delay_us(200, 15'000);
  int empties = 0, torn = 0, lost = 0, landed = 0;
  for (int k = 1; k <= kKills; ++k) {
    const std::string before = t.read("root/d/f.md");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string last = before;
      for (int i = 0;; ++i) {
        std::string next = content_of(k, i);
        std::string keep = "v/k" + std::to_string(k) + "-" + std::to_string(i);
        auto r = replace_file(root, {"d/f.md", bytes_of(next), Expect::tag, content_tag(bytes_of(last)), keep, ""});
        if (!r || r->conflict != Conflict::none) ::_exit(3);
        last = next;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);

    const std::string now = t.read("root/d/f.md");
    if (!whole(now)) ++torn;
    if (now != before) ++landed;
    bool found = now == before;
    for (const char* dir : {"root/v", "root/d"}) {
      for (const auto& e : fs::directory_iterator(t.at(dir))) {
        if (k == kKills && fs::file_size(e.path()) == 0) ++empties;
        if (!found && e.path().filename() != "f.md" && t.read(fs::relative(e.path(), t.base)) == before) found = true;
      }
    }
    if (!found) ++lost;
  }
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(empties, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_GT(landed, kKills / 4) << "the kills must come after some replacements";
}
