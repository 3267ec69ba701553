// A folder on the path is swapped for a link to a folder outside while
// operations run; nothing may be written, created, read or deleted outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <thread>

#include "files/file_ops.h"
#include "files_temp_tree.h"
#include "link_swap.h"

namespace fs = std::filesystem;
using namespace vantel::files;

TEST(FolderRace, SwappedLinkNeverLeadsOutside) {
  TempTree t;
  t.dir("root/sub");
  // f.txt exists on both sides with different text, so a read shows which folder it reached.
  t.file("root/sub/f.txt", "inside");
  t.file("outside/f.txt", "SECRET");
  t.file("outside/c.txt", "SECRET");
  t.dir("outside/d");
  t.file("outside/d/x", "SECRET");
  t.link("root/swap", t.at("outside"));
  const std::string root = t.at("root").string();

  // While this runs, the name sub is at times the real folder and at times the link to outside.
  LinkSwapper swapper(t.at("root/sub"), t.at("root/swap"));

  std::atomic<int> read_outside{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    // w is captured by copy because the loop changes it; the rest are references, which stay valid
    // since the threads are joined before the test ends.
    workers.emplace_back([&, w] {
      const std::vector<std::uint8_t> content{'w', static_cast<std::uint8_t>('0' + w)};
      for (int i = 0; i < 1500; ++i) {
        (void)write_file(root, "sub/f.txt", content);
        (void)write_file(root, "sub/d/x", content);
        (void)create_file(root, "sub/new.txt");
        (void)make_folder(root, "sub/made");
        (void)remove_entry(root, "sub/c.txt", false);
        (void)remove_entry(root, "sub/d", true);
        auto r = read_file(root, "sub/f.txt");
        if (r && std::string(r->begin(), r->end()) == "SECRET") ++read_outside;
        // c.txt and d are set up only outside, so either name in a listing means the outside
        // folder was listed.
        auto l = list_folder(root, "sub");
        if (l)
          for (const auto& e : *l)
            if (e.name == "c.txt" || e.name == "d") ++read_outside;
      }
    });
  }
  for (auto& w : workers) w.join();
  // Stopped only after the join, so the swapping spans the workers' calls.
  const long swaps = swapper.stop();

  // With too few swaps the checks below would pass without any race.
  EXPECT_GT(swaps, 100);
  EXPECT_EQ(read_outside.load(), 0);
  std::vector<std::string> outside;
  for (const auto& e : fs::directory_iterator(t.at("outside"))) outside.push_back(e.path().filename());
  std::sort(outside.begin(), outside.end());
  // The exact list catches both a deletion and a stray new.txt or made.
  EXPECT_EQ(outside, (std::vector<std::string>{"c.txt", "d", "f.txt"}));
  EXPECT_EQ(t.read("outside/f.txt"), "SECRET");
  EXPECT_EQ(t.read("outside/c.txt"), "SECRET");
  EXPECT_EQ(t.read("outside/d/x"), "SECRET");
}
