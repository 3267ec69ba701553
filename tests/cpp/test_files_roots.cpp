/*
 * Checks which folders may serve as a root, first by rules on path text, then on a real tree. The
 * JudgeRoot tests hand judge_root ready canonical strings and create nothing on disk; judged()
 * turns acceptance into "" and refusal into its text. The CheckRootTree tests build a fake home in
 * a temporary folder and call check_root, which resolves links before applying the rules and
 * returns the canonical path. Both get their rules from rules_for(), except the last test, which
 * fills RootRules by hand so that the shared and mount folders lie inside the scratch tree.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files/check_root.h"
#include "files_temp_tree.h"

namespace fs = std::filesystem;
using namespace vantel::files;

namespace {

// The rule refusals tested here share this one text, so a failing case tells that a path was
// refused or accepted, not which rule decided it.
const std::string kTooBigText = "NotAllowedError: " + std::string(kTooBig);

// The layout is fixed to user "ala" with id 1000. That is why cases under /run/media/ala and
// /run/user/1000 can be accepted while the same paths for bob or 1001 are refused.
RootRules rules_for(std::optional<std::string> home, std::vector<std::string> own = {}) {
  return RootRules{std::move(home), std::move(own), posix_layout("ala", 1000)};
}

// "" for accepted, else the rendered refusal.
std::string judged(std::string_view canonical, const RootRules& rules) {
  auto r = judge_root(canonical, rules);
  return r ? "" : render(r.error());
}
// Shorthand for cases without own folders; std::nullopt leaves the home rules out.
std::string judged(std::string_view canonical, std::optional<std::string> home) {
  return judged(canonical, rules_for(std::move(home)));
}

}  // namespace

TEST(JudgeRoot, WindowsPaths) {
  const std::optional<std::string> home = "\\\\?\\C:\\Users\\ala";
  struct Case {
    const char* path;
    bool refused;
  } cases[] = {
      {"\\\\?\\C:\\", true},                // a drive root has no parent
      {"\\\\?\\UNC\\server\\share", true},  // nor has a share's root
      {"\\\\?\\UNC\\server\\share\\AI", false},
      {"\\\\?\\C:\\Users\\ala", true},   // the profile itself
      {"\\\\?\\C:\\Users", true},        // above it
      {"\\\\?\\c:\\users\\ala", false},  // names compare with case; only drives don't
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
      {"\\\\?\\c:\\Windows\\System32", true},  // drive letter without case
      {"\\\\?\\C:\\ProgramData", true},
      {"\\\\?\\C:\\Program Files (x86)", true},
      {"\\\\?\\C:\\WindowsOld", false},
      {"\\\\?\\D:\\Windows", false},
  };
  // WindowsOld passes while Windows is refused, so whole names are compared, not leading letters.
  // D:\Windows passes too: the system folder names are not refused on every drive.
  for (const auto& c : cases) EXPECT_EQ(judged(c.path, home), c.refused ? kTooBigText : "") << c.path;
}

TEST(JudgeRoot, PosixSystemFoldersAndVolumes) {
  // No home is given, so these results rest on the system and volume rules alone. A volume's root
  // is refused but a folder in it is not: /Volumes/USB against /Volumes/USB/AI.
  struct Case {
    const char* path;
    bool refused;
  } cases[] = {
      {"/", true},        {"/etc", true},         {"/etc/nginx", true},       {"/usr/share/x", true},
      {"/lib64", true},   {"/var/lib/x", true},   {"/root/AI", true},         {"/proc/1", true},
      {"/Volumes", true}, {"/Volumes/USB", true}, {"/Volumes/USB/AI", false}, {"/etcetera", false},
      {"/srv/AI", false}, {"/tmp/AI", false},     {"/mnt/data/AI", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judged(c.path, std::nullopt), c.refused ? kTooBigText : "") << c.path;
  }
}

TEST(JudgeRoot, HomeRulesApplyOnlyWithAHome) {
  // The same path is judged with and without a home, so only the home rule can explain the
  // difference.
  EXPECT_EQ(judged("/home/ala/AppData/x", "/home/ala"), kTooBigText);
  EXPECT_EQ(judged("/home/ala/AppData/x", std::nullopt), "");
  // Refused because it contains the home; with no home given, /home has nothing to protect.
  EXPECT_EQ(judged("/home", "/home/ala"), kTooBigText);
  EXPECT_EQ(judged("/home", std::nullopt), "");
  // Only the exact name .config is secret; one more letter makes it an ordinary folder.
  EXPECT_EQ(judged("/home/ala/.configs", "/home/ala"), "");
}

TEST(JudgeRoot, LinuxHomesAndDrivesOutsideHome) {
  // An image-based system: the home is /var/home/ala (/home links there).
  const std::optional<std::string> home = "/var/home/ala";
  // The home and the mount folders are exceptions inside refused folders such as /var and /run,
  // and each opens only what lies below it. In a mount folder the next name is the drive and at
  // least one more must follow. So /media/usb0/AI passes, but /media/ala/USB, equally deep, does
  // not: /media/ala is the user's own mount folder, which makes USB the drive's root.
  struct Case {
    const char* path;
    bool refused;
  } cases[] = {
      {"/var/home/ala/Documents/AI", false},
      {"/var/home/ala", true},
      {"/var/home", true},
      {"/var/home/bob/AI", true},  // somebody else's home is no exemption
      {"/var/lib/AI", true},
      {"/run/media/ala/USB/AI", false},
      {"/run/media/ala/USB", true},  // a drive's root
      {"/run/media/ala", true},
      {"/run/media/bob/USB/AI", true},
      {"/media/ala/USB/AI", false},
      {"/media/ala/USB", true},
      {"/media/ala", true},
      {"/media", true},
      {"/media/usb0/AI", false},
      {"/run/user/1000/gvfs/smb-share:server=nas,share=docs/AI", false},
      {"/run/user/1000/gvfs/smb-share:server=nas,share=docs", true},
      {"/run/user/1000/gvfs", true},
      {"/run/user/1000/AI", true},
      {"/run/user/1001/gvfs/smb-share:server=nas,share=docs/AI", true},
  };
  for (const auto& c : cases) EXPECT_EQ(judged(c.path, home), c.refused ? kTooBigText : "") << c.path;
  // A home that is the shared folder itself exempts nothing inside it.
  EXPECT_EQ(judged("/var/lib/AI", std::optional<std::string>("/var")), kTooBigText);
}

TEST(JudgeRoot, SecretAndOwnFoldersAnywhereOnThePath) {
  const std::string own = "/home/ala/Dane/vantel";  // the application's data, wherever the desktop put it
  // An own folder is guarded from both sides: Dane/vantel/x lies in it and Dane contains it, so
  // both are refused, while Dane2 only begins with the same letters.
  const RootRules rules = rules_for("/home/ala", {own});
  // Secret names count at any depth and outside the home as well, as /srv/backup/.mozilla/firefox
  // shows, but only as whole names: .localny is not .local.
  struct Case {
    const char* path;
    bool refused;
  } cases[] = {
      {"/home/ala/.local/share/vantel", true},
      {"/home/ala/.cache/x", true},
      {"/home/ala/projekty/.ssh", true},
      {"/home/ala/.var/app/x", true},
      {"/home/ala/.password-store", true},
      {"/media/ala/USB/kopia/.gnupg/x", true},
      {"/srv/backup/.mozilla/firefox", true},
      {"/home/ala/.pki", true},
      {"/home/ala/.kube", true},
      {"/home/ala/.docker/x", true},
      {"/home/ala/.thunderbird/p.default", true},
      {"/home/ala/.gradle", true},
      {"/home/ala/.m2/repository", true},
      {"/home/ala/.azure", true},
      {"/home/ala/.terraform.d", true},
      {"/home/ala/snap/firefox/common", true},
      {"/home/ala/projekty/snap", false},  // "snap" is the snap programs' folder only in the home
      {"/home/ala/Dane/vantel/x", true},
      {"/home/ala/Dane", true},  // holds the application's data
      {"/home/ala/Dane2", false},
      {"/home/ala/notes.cache", false},
      {"/home/ala/.localny", false},
  };
  for (const auto& c : cases) EXPECT_EQ(judged(c.path, rules), c.refused ? kTooBigText : "") << c.path;
}

struct CheckRootTree : ::testing::Test {
  fs::path base;
  fs::path home;
  void SetUp() override {
    // Expected paths are built from base and compared with resolved ones, so base must itself be
    // free of links or the accepted cases would fail.
    base = make_temp_dir("vantel-roots");
    home = base / "home" / "ala";
    for (const char* d : {"Documents/AI", ".config/app", "Library/CloudStorage/Drive/AI", "AppData/Roaming/x"})
      fs::create_directories(home / d);
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test looks at it.
    std::ofstream(home / "file.txt") << "x";
    fs::create_directory_symlink(home / "Documents/AI", base / "link-to-ai");
    fs::create_directory_symlink(home / ".config", home / "Documents/cfg-link");
  }
  // remove_all deletes the links themselves and does not follow them.
  void TearDown() override { fs::remove_all(base); }
  // Unlike judged(), success gives the canonical path, so a test can see where a link led.
  std::string check(const fs::path& p, std::optional<fs::path> h) {
    auto r = check_root(p, rules_for(h ? std::optional<std::string>(h->string()) : std::nullopt));
    return r ? *r : render(r.error());
  }
};

TEST_F(CheckRootTree, AgainstAFakeHome) {
  EXPECT_EQ(check(home / "Documents/AI", home), (home / "Documents/AI").string());
  EXPECT_EQ(check(home, home), kTooBigText);
  // The parent holds nothing but the home, and is refused for containing it.
  EXPECT_EQ(check(home.parent_path(), home), kTooBigText);
  EXPECT_EQ(check(home / ".config/app", home), kTooBigText);
  EXPECT_EQ(check(home / "AppData/Roaming/x", home), kTooBigText);
  EXPECT_EQ(check(home / "Library/CloudStorage", home), kTooBigText);
  // Library is refused as a whole, yet a folder below one of CloudStorage's entries is let
  // through.
  EXPECT_EQ(check(home / "Library/CloudStorage/Drive/AI", home), (home / "Library/CloudStorage/Drive/AI").string());
  // Without a home folder (or one that cannot be canonicalised) the home
  // rules are skipped; secret folders stay refused wherever they are.
  EXPECT_EQ(check(home / "AppData/Roaming/x", std::nullopt), (home / "AppData/Roaming/x").string());
  EXPECT_EQ(check(home / "AppData/Roaming/x", base / "missing"), (home / "AppData/Roaming/x").string());
  EXPECT_EQ(check(home / ".config/app", std::nullopt), kTooBigText);
}

TEST_F(CheckRootTree, LinksAreResolvedBeforeTheRules) {
  // The link lies outside the home, but the result names its target; the link's own path is not
  // kept.
  EXPECT_EQ(check(base / "link-to-ai", home), (home / "Documents/AI").string());
  // A link inside an accepted folder that leads into a refused one is judged
  // by where it leads.
  EXPECT_EQ(check(home / "Documents/cfg-link", home), kTooBigText);
  // A home given through a link still protects the real home.
  fs::create_directory_symlink(home, base / "home-link");
  EXPECT_EQ(check(home, base / "home-link"), kTooBigText);
}

TEST_F(CheckRootTree, NotAFolder) {
  // Both paths are inside the home and break no rule; the errors come from what is, or is not, on
  // the disk.
  EXPECT_EQ(check(home / "file.txt", home), "NotFoundError: to nie jest folder");
  EXPECT_EQ(check(home / "missing", home), "NotFoundError: nie ma: wskazany folder");
}

// The home and the drives of a fake machine laid out under a scratch
// folder: the rules get its folders instead of the real ones.
TEST_F(CheckRootTree, FakeImageBasedHomeAndRemovableDrive) {
  const fs::path var = base / "var";
  const fs::path real_home = var / "home" / "ala";
  fs::create_directories(real_home / "Documents/AI");
  fs::create_directories(real_home / ".local/share/app.id");
  fs::create_directory_symlink(var / "home", base / "vhome");  // /home -> /var/home
  const fs::path drive = base / "run/media/ala/USB";
  fs::create_directories(drive / "AI");
  // Starts empty instead of using rules_for(), whose layout names real system folders that the
  // scratch tree is not laid out under.
  RootRules rules;
  // The accepted cases need this resolved to var/home/ala first. Compared as written, it would
  // match no canonical path, and Documents/AI would be refused for lying in the shared folder var.
  rules.home = (base / "vhome/ala").string();  // as the desktop reports it
  rules.own_folders = {(base / "vhome/ala/.local/share/app.id").string()};
  rules.layout.shared_folders = {var.string(), (base / "run").string()};
  // Lies inside the shared folder run, so without this entry everything on the drive would be
  // refused.
  rules.layout.mount_folders = {(base / "run/media/ala").string()};
  auto check_with = [&](const fs::path& p) {
    auto r = check_root(p, rules);
    return r ? *r : render(r.error());
  };
  EXPECT_EQ(check_with(base / "vhome/ala/Documents/AI"), (real_home / "Documents/AI").string());
  // Both spellings of the home must give the same canonical path.
  EXPECT_EQ(check_with(real_home / "Documents/AI"), (real_home / "Documents/AI").string());
  EXPECT_EQ(check_with(base / "vhome/ala"), kTooBigText);
  // The exemption starts below the home, so its parent is still refused, both as part of var and
  // for containing the home.
  EXPECT_EQ(check_with(var / "home"), kTooBigText);
  EXPECT_EQ(check_with(real_home / ".local/share/app.id"), kTooBigText);
  // run is shared, run/media/ala is the mount folder and USB the drive, so AI is the first level
  // that may be accepted; the two checks after the next walk back up that path.
  EXPECT_EQ(check_with(drive / "AI"), (drive / "AI").string());
  EXPECT_EQ(check_with(drive), kTooBigText);
  EXPECT_EQ(check_with(drive.parent_path()), kTooBigText);
}
