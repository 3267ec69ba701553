// The checked replacement: what a file held when it was replaced is kept,
// and a save by another program that lands at any moment of the step is
// either the file's content afterwards or a kept copy, with the lost race
// reported. Every case runs with the system's exchange and with the
// fallback for file systems that lack it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "files/content_tag.h"
#include "files/file_ops.h"
#include "files/rename_ops.h"
#include "files/replace_file.h"
#include "files_temp_tree.h"

namespace fs = std::filesystem;
using namespace vantel::files;

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string tag_of(const std::string& s) { return content_tag(bytes_of(s)); }

// Hidden temporary files left in a folder.
int leftovers(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".vantel-") != std::string::npos) ++n;
  return n;
}

class Replace : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { force_rename_fallbacks_for_tests(GetParam()); }
  void TearDown() override { force_rename_fallbacks_for_tests(false); }
};

}  // namespace

TEST_P(Replace, ExpectationsAndWhatIsKept) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    Expect expect;
    const char* tag_of_content;
    bool kept_equal;  // the newest kept copy equals what is there
    Conflict conflict;
    const char* after;    // nullptr: no file
    const char* at_keep;  // nullptr: nothing kept
  };
  const Case cases[] = {
      {"create", nullptr, Expect::absent, nullptr, false, Conflict::none, "new", nullptr},
      {"create over a file", "old", Expect::absent, nullptr, false, Conflict::exists, "old", nullptr},
      {"matching tag", "old", Expect::tag, "old", false, Conflict::none, "new", "old"},
      {"matching tag, already kept", "old", Expect::tag, "old", true, Conflict::none, "new", nullptr},
      {"changed outside", "outside", Expect::tag, "old", false, Conflict::changed, "outside", nullptr},
      {"gone", nullptr, Expect::tag, "old", false, Conflict::gone, nullptr, nullptr},
      {"any", "old", Expect::any, nullptr, false, Conflict::none, "new", "old"},
      {"any, new file", nullptr, Expect::any, nullptr, false, Conflict::none, "new", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    t.dir("root/d");
    t.dir("root/v");
    if (c.before) t.file("root/d/f.md", c.before);
    if (c.kept_equal) t.file("root/v/newest", c.before);
    const std::string content = "new";
    ReplaceRequest req{"d/f.md", bytes_of(content),
                       c.expect, c.tag_of_content ? tag_of(c.tag_of_content) : "",
                       "v/keep", c.kept_equal ? "v/newest" : ""};
    auto r = replace_file(t.at("root").string(), req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->conflict, c.conflict);
    EXPECT_EQ(t.exists("root/d/f.md"), c.after != nullptr);
    if (c.after) {
      EXPECT_EQ(t.read("root/d/f.md"), c.after);
    }
    EXPECT_EQ(r->entry.has_value(), c.after != nullptr);
    EXPECT_EQ(t.exists("root/v/keep"), c.at_keep != nullptr);
    EXPECT_EQ(r->kept, c.at_keep != nullptr);
    if (c.at_keep) {
      EXPECT_EQ(t.read("root/v/keep"), c.at_keep);
    }
    if (c.before && c.expect != Expect::absent) {
      EXPECT_EQ(r->displaced_tag, tag_of(c.before));
    }
    EXPECT_EQ(leftovers(t.at("root/d")), 0);
  }
}

TEST_P(Replace, RefusalsTouchNothing) {
  TempTree t;
  t.dir("root/d/sub");
  t.file("root/d/f.md", "old");
  const std::string root = t.at("root").string();
  const std::string content = "new";
  ReplaceRequest missing_keep{"d/f.md", bytes_of(content), Expect::any, "", "nie/ma/keep", ""};
  auto r = replace_file(root, missing_keep);
  ASSERT_FALSE(r);
  EXPECT_EQ(render(r.error()), "NotFoundError: nie ma: folder wersji");
  ReplaceRequest folder{"d/sub", bytes_of(content), Expect::any, "", "d/k", ""};
  r = replace_file(root, folder);
  ASSERT_FALSE(r);
  EXPECT_EQ(render(r.error()), "TypeMismatchError: „d/sub” to folder, nie plik");
  EXPECT_EQ(t.read("root/d/f.md"), "old");
  EXPECT_EQ(leftovers(t.at("root/d")), 0);
}

// 1,000 replacements, each raced by one outside save at a random moment of
// it: a rename of a finished file over the target (how editors save), a
// write into the file in place, or a change through a shared memory map
// that holds the file open from before the step until after it. The outside content must afterwards be the
// file's or a kept copy's, and when the new content stayed while the
// outside one went to a copy, the replacement must have said so.
TEST_P(Replace, OutsideSavesRacingReplacementsAreNeverLost) {
  const int rounds = GetParam() ? 400 : 1000;
  TempTree t;
  t.dir("root/d");
  t.dir("root/v");
  const std::string root = t.at("root").string();
  std::mt19937 rng(GetParam() ? 7 : 20);

  // The replacement's own duration sets the window the racer aims at.
  t.file("root/d/f.md", "warm");
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    const std::string c = "warm";
    std::string keep = "v/w" + std::to_string(i);
    ASSERT_TRUE(replace_file(root, {"d/f.md", bytes_of(c), Expect::any, "", keep, ""}));
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started) / 20;
  std::uniform_int_distribution<long> at_us(0, 2 * took.count() + 50);

  int lost = 0, unreported = 0, late = 0, conflicts = 0, renames = 0, in_place = 0;
  for (int i = 0; i < rounds; ++i) {
    const std::string base = "base " + std::to_string(i);
    const std::string mine = "mine " + std::to_string(i);
    const int kind = static_cast<int>(rng() % 3);  // rename, in place, memory map
    std::string theirs = "theirs " + std::to_string(i) + std::string(i % 7 * 100, 'x');
    if (kind == 2) theirs = "BASE " + std::to_string(i);  // a map keeps the size
    t.file("root/d/f.md", base);
    t.file("root/v/newest", base);
    const std::string keep = "v/k" + std::to_string(i);
    const long delay = at_us(rng);
    (kind == 0 ? renames : in_place)++;
    // The map is made before the step starts and written at a random moment.
    int map_fd = kind == 2 ? ::open(t.at("root/d/f.md").c_str(), O_RDWR) : -1;
    void* map = kind == 2 ? ::mmap(nullptr, base.size(), PROT_READ | PROT_WRITE, MAP_SHARED, map_fd, 0) : nullptr;
    std::thread racer([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      if (kind == 2) {
        std::memcpy(map, theirs.data(), theirs.size());
        ::munmap(map, base.size());
        ::close(map_fd);
      } else if (kind == 0) {
        const std::string tmp = t.at("root/d/.editor-save").string();
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)!::write(fd, theirs.data(), theirs.size());
        ::close(fd);
        ::rename(tmp.c_str(), t.at("root/d/f.md").c_str());
      } else {
        int fd = ::open(t.at("root/d/f.md").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)!::write(fd, theirs.data(), theirs.size());
        ::close(fd);
      }
    });
    auto r = replace_file(root, {"d/f.md", bytes_of(mine), Expect::tag, tag_of(base), keep, "v/newest"});
    racer.join();
    ASSERT_TRUE(r) << r.error().message;
    if (r->conflict != Conflict::none) ++conflicts;
    const std::string now = t.read("root/d/f.md");
    const bool in_copy = t.exists("root/" + keep) && t.read("root/" + keep) == theirs;
    if (now != theirs && !in_copy) ++lost;
    // A write through a handle opened before the swap can land in the
    // displaced file after the step has judged it: no check can see that,
    // and the content is still kept. A race the step saw must be reported.
    const bool judged_theirs = r->displaced_tag != tag_of(base);
    if (now == mine && in_copy && r->conflict == Conflict::none) (judged_theirs ? unreported : late)++;
    ASSERT_EQ(leftovers(t.at("root/d")), 0) << "round " << i;
  }
  RecordProperty("conflicts", conflicts);
  RecordProperty("late", late);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(unreported, 0);
  // The racer must really have raced: some saves land before the swap.
  EXPECT_GT(conflicts, rounds / 20) << renames << " renames, " << in_place << " in place or mapped";
}

INSTANTIATE_TEST_SUITE_P(Renames, Replace, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fallback" : "Exchange"; });

TEST(RemoveKept, RemovesOnlyWhatWasExpectedAndKeepsIt) {
  struct Case {
    const char* name;
    const char* before;
    const char* expected;
    bool kept_equal;
    Conflict conflict;
    const char* after;
    const char* at_keep;
  } cases[] = {
      {"expected", "old", "old", false, Conflict::none, nullptr, "old"},
      {"expected, kept already", "old", "old", true, Conflict::none, nullptr, nullptr},
      {"changed outside", "outside", "old", false, Conflict::changed, "outside", nullptr},
      {"gone", nullptr, "old", false, Conflict::gone, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    t.dir("root/d");
    t.dir("root/v");
    if (c.before) t.file("root/d/f.md", c.before);
    if (c.kept_equal) t.file("root/v/newest", c.before);
    ReplaceRequest req{"d/f.md", {}, Expect::tag, tag_of(c.expected), "v/keep", c.kept_equal ? "v/newest" : ""};
    auto r = remove_file_kept(t.at("root").string(), req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->conflict, c.conflict);
    EXPECT_EQ(t.exists("root/d/f.md"), c.after != nullptr);
    if (c.after) {
      EXPECT_EQ(t.read("root/d/f.md"), c.after);
    }
    EXPECT_EQ(t.exists("root/v/keep"), c.at_keep != nullptr);
    if (c.at_keep) {
      EXPECT_EQ(t.read("root/v/keep"), c.at_keep);
    }
    EXPECT_EQ(leftovers(t.at("root/d")), 0);
  }
}

// Removals raced by an outside save (a rename over the name or a write in
// place) at a random moment: the outside content is the file or kept.
TEST(RemoveKept, OutsideSavesRacingRemovalsAreNeverLost) {
  TempTree t;
  t.dir("root/d");
  t.dir("root/v");
  const std::string root = t.at("root").string();
  std::mt19937 rng(31);
  std::uniform_int_distribution<long> at_us(0, 400);
  int lost = 0, unreported = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string base = "base " + std::to_string(i);
    const std::string theirs = "theirs " + std::to_string(i);
    t.file("root/d/f.md", base);
    const std::string keep = "v/k" + std::to_string(i);
    const bool by_rename = rng() % 2 == 0;
    const long delay = at_us(rng);
    std::thread racer([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      if (by_rename) {
        t.file("root/d/.editor-save", theirs);
        ::rename(t.at("root/d/.editor-save").c_str(), t.at("root/d/f.md").c_str());
      } else {
        int fd = ::open(t.at("root/d/f.md").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)!::write(fd, theirs.data(), theirs.size());
        ::close(fd);
      }
    });
    auto r = remove_file_kept(root, {"d/f.md", {}, Expect::tag, tag_of(base), keep, ""});
    racer.join();
    ASSERT_TRUE(r) << r.error().message;
    const bool in_file = t.exists("root/d/f.md") && t.read("root/d/f.md") == theirs;
    const bool in_copy = t.exists("root/" + keep) && t.read("root/" + keep) == theirs;
    if (!in_file && !in_copy) ++lost;
    if (!in_file && in_copy && r->conflict == Conflict::none) ++unreported;
    ASSERT_EQ(leftovers(t.at("root/d")), 0) << "round " << i;
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(unreported, 0);
}
