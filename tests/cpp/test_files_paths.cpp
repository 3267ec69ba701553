/*
 * Runs resolve_path on a real scratch tree and compares either the resolved path or the full
 * rendered error text. The ResolvePath fixture builds the tree anew for each test: folders, a
 * file, and links that lead outside the root or back into it. Table cases mostly go through
 * outcome(), which folds success and failure into one string; tests that need the result's fields
 * or a different root call resolve_path directly. Error texts are matched word for word, so
 * rewording a message breaks these tests.
 */
#include <gtest/gtest.h>

#include "files/resolve_path.h"
#include "files_temp_tree.h"

using namespace vantel::files;

namespace {

// n counts copies, not bytes: repeat("ł", 100) is 100 characters but 200 bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct ResolvePath : ::testing::Test {
  TempTree t;
  std::string root;
  void SetUp() override {
    t.dir("root/a/b");
    t.file("root/a/f.txt", "x");
    t.dir("outside/secret");
    t.link("root/to-outside", t.at("outside"));
    t.link("root/a/b/up", t.at("root/a"));
    t.link("root/a/file-link", t.at("root/a/f.txt"));
    root = t.at("root").string();
  }
  // The "ok " prefix keeps a resolved path apart from an error text: "a/f.txt" gives "ok
  // <root>/a/f.txt".
  std::string outcome(std::string_view rel) {
    auto r = resolve_path(root, rel);
    return r ? "ok " + r->absolute.string() : render(r.error());
  }
};

}  // namespace

TEST_F(ResolvePath, MalformedPathsNeverReachTheDisk) {
  // A missing root would give a disk error; these fail first.
  const std::string missing = t.at("nowhere").string();
  struct Case {
    std::string rel;
    std::string want;
  } cases[] = {
      {"a//b", "TypeError: niepoprawna nazwa \u201E\u201D"},
      {"/a", "TypeError: niepoprawna nazwa \u201E\u201D"},
      {"a/", "TypeError: niepoprawna nazwa \u201E\u201D"},
      {"a/../b", "TypeError: niepoprawna nazwa \u201E..\u201D"},
      {"a/con/b", "TypeError: nazwa \u201Econ\u201D jest niedozwolona w Windows"},
      {"a\\b", "TypeError: niepoprawna nazwa \u201Ea\\b\u201D"},
      {repeat("a/", 512) + "b", "TypeError: za długa ścieżka"},  // 1025 characters
  };
  for (const auto& c : cases) {
    auto r = resolve_path(missing, c.rel);
    // Has to stop the test, as r.error() below may be read only when r holds no value.
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(render(r.error()), c.want) << c.rel;
  }
}

TEST_F(ResolvePath, LengthLimitCountsCharacters) {
  // 1024 characters pass even when they are 2048 bytes.
  std::string path;
  for (int i = 0; i < 10; ++i) path += repeat("ł", 100) + "/";
  path += repeat("ł", 14);  // 10 * 101 + 14 = 1024 characters, 2033 bytes
  // Over 2000 bytes, so a limit of 1024 counted in bytes would refuse this path and fail the next
  // check.
  ASSERT_GT(path.size(), 2000u);
  EXPECT_TRUE(resolve_path(root, path));
  EXPECT_EQ(outcome(path + "x"), "TypeError: za długa ścieżka");
  // 4 * (200 + 1) + 220 = 1024. None of these folders exist, which does not stop the path from
  // resolving.
  std::string ascii = repeat("a", 200) + "/" + repeat("b", 200) + "/" + repeat("c", 200) + "/" + repeat("d", 200) +
                      "/" + repeat("e", 220);
  ASSERT_EQ(ascii.size(), 1024u);
  EXPECT_TRUE(resolve_path(root, ascii));
  EXPECT_EQ(outcome(ascii + "e"), "TypeError: za długa ścieżka");
}

TEST_F(ResolvePath, LinksAnywhereOnThePathAreRefused) {
  struct Case {
    const char* rel;
    bool refused;
  } cases[] = {
      {"to-outside", true},         // the last piece is a link
      {"to-outside/secret", true},  // through a link
      {"to-outside/missing/x", true},
      {"a/b/up/f.txt", true},  // a link that stays inside is still a link
      {"a/file-link", true},
      {"a/f.txt", false},
      {"a/missing/deeper", false},  // missing entries are the caller's business
      {"", false},
  };
  for (const auto& c : cases) {
    // An empty rel names the root itself, so the text expected for it has no slash after root.
    std::string got = outcome(c.rel);
    if (c.refused)
      EXPECT_EQ(got, "NotAllowedError: \u201E" + std::string(c.rel) + "\u201D prowadzi przez dowiązanie poza folder");
    else
      EXPECT_EQ(got, "ok " + (std::string(c.rel).empty() ? root : root + "/" + c.rel));
  }
}

TEST_F(ResolvePath, RootReplacedByALinkIsRefused) {
  const std::string refused = "NotAllowedError: wskazany folder prowadzi teraz przez dowiązanie, wskaż go ponownie";
  // The granted folder itself: rmdir AI; ln -s <outside> AI.
  std::filesystem::rename(t.at("root"), t.at("old-root"));
  // The string in root is unchanged but now names a link. The empty rel below shows that the root
  // is checked even with no further pieces to walk.
  t.link("root", t.at("outside"));
  for (const char* rel : {"", "secret", "secret/x.txt"}) EXPECT_EQ(outcome(rel), refused) << rel;
  // A folder above it, as the stored path was free of links when granted.
  t.dir("up/AI");
  t.dir("other/AI");
  std::filesystem::remove_all(t.at("up"));
  // other/AI exists, so up/AI still leads to a real folder; only the link above it gives the
  // change away.
  t.link("up", t.at("other"));
  auto above = resolve_path(t.at("up/AI").string(), "");
  ASSERT_FALSE(above);
  EXPECT_EQ(render(above.error()), refused);
}

TEST_F(ResolvePath, RootProblems) {
  auto missing = resolve_path(t.at("gone").string(), "a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(render(missing.error()), "NotFoundError: nie ma: wskazany folder");
  auto file = resolve_path(t.at("root/a/f.txt").string(), "a");
  ASSERT_FALSE(file);
  EXPECT_EQ(render(file.error()), "NotFoundError: wskazany folder nie jest folderem");
}

TEST_F(ResolvePath, ParentStateIsReported) {
  // Resolving succeeds although the parent, a/f.txt, is a file: the failure is carried in parent
  // and parent_error for the caller to act on.
  auto under_file = resolve_path(root, "a/f.txt/x");
  ASSERT_TRUE(under_file);
  EXPECT_EQ(under_file->parent, -1);
  EXPECT_EQ(under_file->parent_error, ENOTDIR);
  // Here the parent is a/f.txt/x, one level below the file, and the code reported is ENOENT
  // instead of ENOTDIR.
  auto deeper = resolve_path(root, "a/f.txt/x/y");
  ASSERT_TRUE(deeper);
  EXPECT_EQ(deeper->parent_error, ENOENT);
  auto missing = resolve_path(root, "nope/x");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->parent_error, ENOENT);
}
