#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files/check_root.h"

namespace fs = std::filesystem;
using namespace vantel::files;

namespace {

const std::string kTooBigText = "NotAllowedError: " + std::string(kTooBig);

// "" for accepted, else the rendered refusal.
std::string judged(std::string_view canonical, std::optional<std::string_view> home) {
  auto r = judge_root(canonical, home);
  return r ? "" : render(r.error());
}

}  // namespace

TEST(JudgeRoot, WindowsPaths) {
  const std::string home = "\\\\?\\C:\\Users\\ala";
  struct Case {
    const char* path;
    bool refused;
  } cases[] = {
      {"\\\\?\\C:\\", true},                               // a drive root has no parent
      {"\\\\?\\UNC\\server\\share", true},                 // nor has a share's root
      {"\\\\?\\UNC\\server\\share\\AI", false},
      {"\\\\?\\C:\\Users\\ala", true},                      // the profile itself
      {"\\\\?\\C:\\Users", true},                           // above it
      {"\\\\?\\c:\\users\\ala", false},                     // names compare with case; only drives don't
      {"\\\\?\\C:\\Users\\ala\\Documents\\AI", false},
      {"\\\\?\\C:\\Users\\ala\\AppData\\Roaming\\x", true},
      {"\\\\?\\C:\\Users\\ala\\.ssh", true},
      {"\\\\?\\C:\\Users\\ala\\Library", true},
      {"\\\\?\\C:\\Users\\ala\\Library\\CloudStorage", true},
      {"\\\\?\\C:\\Users\\ala\\Library\\CloudStorage\\Drive", false},
      {"\\\\?\\C:\\Users\\ala\\Library\\Mobile Documents", true},
      {"\\\\?\\C:\\Users\\ala\\Library\\Mobile Documents\\x", false},
      {"\\\\?\\C:\\Users\\ala\\Library\\Other", true},
      {"\\\\?\\C:\\Program Files\\App", true},
      {"\\\\?\\c:\\Windows\\System32", true},               // drive letter without case
      {"\\\\?\\C:\\ProgramData", true},
      {"\\\\?\\C:\\Program Files (x86)", true},
      {"\\\\?\\C:\\WindowsOld", false},
      {"\\\\?\\D:\\Windows", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judged(c.path, home), c.refused ? kTooBigText : "") << c.path;
}

TEST(JudgeRoot, PosixSystemFoldersAndVolumes) {
  struct Case {
    const char* path;
    bool refused;
  } cases[] = {
      {"/", true},          {"/etc", true},          {"/etc/nginx", true},  {"/usr/share/x", true},
      {"/lib64", true},     {"/var/lib/x", true},     {"/root/AI", true},    {"/proc/1", true},
      {"/Volumes", true},   {"/Volumes/USB", true},   {"/Volumes/USB/AI", false},
      {"/etcetera", false}, {"/srv/AI", false},       {"/tmp/AI", false},    {"/mnt/data/AI", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judged(c.path, std::nullopt), c.refused ? kTooBigText : "") << c.path;
  }
}

TEST(JudgeRoot, HomeRulesApplyOnlyWithAHome) {
  EXPECT_EQ(judged("/home/ala/.config/x", "/home/ala"), kTooBigText);
  EXPECT_EQ(judged("/home/ala/.config/x", std::nullopt), "");
  EXPECT_EQ(judged("/home", "/home/ala"), kTooBigText);
  EXPECT_EQ(judged("/home", std::nullopt), "");
  EXPECT_EQ(judged("/home/ala/.configs", "/home/ala"), "");
}

struct CheckRootTree : ::testing::Test {
  fs::path base;
  fs::path home;
  void SetUp() override {
    char tmpl[] = "/tmp/vantel-roots-XXXXXX";
    base = fs::canonical(mkdtemp(tmpl));
    home = base / "home" / "ala";
    for (const char* d : {"Documents/AI", ".config/app", "Library/CloudStorage/Drive/AI", "AppData/Roaming/x"})
      fs::create_directories(home / d);
    std::ofstream(home / "file.txt") << "x";
    fs::create_directory_symlink(home / "Documents/AI", base / "link-to-ai");
    fs::create_directory_symlink(home / ".config", home / "Documents/cfg-link");
  }
  void TearDown() override { fs::remove_all(base); }
  std::string check(const fs::path& p, std::optional<fs::path> h) {
    auto r = check_root(p, h);
    return r ? *r : render(r.error());
  }
};

TEST_F(CheckRootTree, AgainstAFakeHome) {
  EXPECT_EQ(check(home / "Documents/AI", home), (home / "Documents/AI").string());
  EXPECT_EQ(check(home, home), kTooBigText);
  EXPECT_EQ(check(home.parent_path(), home), kTooBigText);
  EXPECT_EQ(check(home / ".config/app", home), kTooBigText);
  EXPECT_EQ(check(home / "AppData/Roaming/x", home), kTooBigText);
  EXPECT_EQ(check(home / "Library/CloudStorage", home), kTooBigText);
  EXPECT_EQ(check(home / "Library/CloudStorage/Drive/AI", home), (home / "Library/CloudStorage/Drive/AI").string());
  // Without a home folder (or one that cannot be canonicalised) only the
  // system rules remain.
  EXPECT_EQ(check(home / ".config/app", std::nullopt), (home / ".config/app").string());
  EXPECT_EQ(check(home / ".config/app", base / "missing"), (home / ".config/app").string());
}

TEST_F(CheckRootTree, LinksAreResolvedBeforeTheRules) {
  EXPECT_EQ(check(base / "link-to-ai", home), (home / "Documents/AI").string());
  // A link inside an accepted folder that leads into a refused one is judged
  // by where it leads.
  EXPECT_EQ(check(home / "Documents/cfg-link", home), kTooBigText);
  // A home given through a link still protects the real home.
  fs::create_directory_symlink(home, base / "home-link");
  EXPECT_EQ(check(home, base / "home-link"), kTooBigText);
}

TEST_F(CheckRootTree, NotAFolder) {
  EXPECT_EQ(check(home / "file.txt", home), "NotFoundError: to nie jest folder");
  EXPECT_EQ(check(home / "missing", home), "NotFoundError: nie ma: wskazany folder");
}
