// The process writing a file is killed at random moments; the file must
// always hold one complete content, never a torn or empty one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "files/file_ops.h"
#include "files_crash_content.h"
#include "files_temp_tree.h"

namespace fs = std::filesystem;

TEST(FolderWriteCrash, TargetAlwaysHoldsOneWholeContent) {
  constexpr std::size_t kSize = 4 << 20;
  constexpr int kKills = 220;
  TempTree t;
  t.dir("root/notes");
  const std::string root = t.at("root").string();
  ASSERT_TRUE(vantel::files::write_file(root, "notes/f.bin", crash_content(0, kSize)));

  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> delay_us(500, 30'000);
  unsigned long last_gen = 0;
  int leftovers = 0;
  int advanced = 0;
  for (int k = 0; k < kKills; ++k) {
    const std::string first = std::to_string((k + 1) * 10UL);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(ready[1], STDOUT_FILENO);
      ::close(ready[0]);
      ::close(ready[1]);
      ::execl(FILES_CRASH_WRITER, FILES_CRASH_WRITER, root.c_str(), "notes/f.bin", std::to_string(kSize).c_str(),
              first.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the writer did not start";
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    auto data = vantel::files::read_file(root, "notes/f.bin");
    ASSERT_TRUE(data) << vantel::files::render(data.error());
    auto gen = crash_generation(*data, kSize);
    ASSERT_TRUE(gen) << "torn content after kill " << k;
    if (*gen != last_gen) ++advanced;
    last_gen = *gen;

    // The new content has no name until it is complete, so a kill leaves
    // at most a whole temporary file (killed between naming it and the
    // rename), named after the target; never a torn or empty one.
    for (const auto& e : fs::directory_iterator(t.at("root/notes"))) {
      std::string name = e.path().filename();
      if (name == "f.bin") continue;
      ASSERT_EQ(name.rfind(".f.bin.vantel-", 0), 0u) << name;
      ASSERT_EQ(name.size(), std::string(".f.bin.vantel-").size() + 32 + 4) << name;
      auto left = vantel::files::read_file(root, "notes/" + name);
      ASSERT_TRUE(left && crash_generation(*left, kSize)) << "torn temporary file after kill " << k;
      ++leftovers;
      fs::remove(e.path());
    }
  }
  // The kills landed both between and in the middle of writes.
  EXPECT_GT(advanced, kKills / 10);
  RecordProperty("whole_leftovers", leftovers);
}
