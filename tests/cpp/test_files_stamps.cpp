// A file rewritten in place with the same size, within the same tick of the
// file system's clock, keeps every field of its stamp. Such a change must
// still never be answered as "same" (the page would keep the old text and
// an edit would be applied to it), here on the scratch folder's file system,
// on an ext4 with 1-second times and on FAT and exFAT drives made in loop
// images where this machine can mount them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "files/coarse_times.h"
#include "files/content_tag.h"
#include "files/entry_stamp.h"
#include "files/read_many.h"
#include "files/replace_file.h"
#include "files_temp_tree.h"

namespace fs = std::filesystem;
using namespace vantel::files;

namespace {

void write_in_place(const fs::path& p, const std::string& text) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

struct Rounds {
  int same = 0;           // answered "same" although the bytes changed
  int stale = 0;          // answered with bytes other than the file's
  int replaced_over = 0;  // a replacement based on the old text went through
};

// 100 rounds in `folder` (a granted folder): A written, read with no stamp,
// B of the same size written at once, read again with A's stamp; then a
// replacement that expects A.
Rounds same_tick_rounds(const fs::path& folder) {
  Rounds r;
  fs::create_directories(folder / "v");
  for (int i = 0; i < 100; ++i) {
    const std::string a = "treść A " + std::to_string(100 + i);
    const std::string b = "treść B " + std::to_string(100 + i);
    write_in_place(folder / "f.md", a);
    auto first = read_many(folder.string(), {{"f.md", std::nullopt}}, {});
    write_in_place(folder / "f.md", b);
    auto again = read_many(folder.string(), {{"f.md", first.answers[0].stamp}}, {});
    const auto& ans = again.answers[0];
    if (ans.state == ReadState::same) ++r.same;
    if (ans.state == ReadState::read &&
        std::string(again.bytes.begin() + ans.offset, again.bytes.begin() + ans.offset + ans.length) != b)
      ++r.stale;
    std::span<const std::uint8_t> mine{reinterpret_cast<const std::uint8_t*>("mine"), 4};
    std::span<const std::uint8_t> old{reinterpret_cast<const std::uint8_t*>(a.data()), a.size()};
    auto rep =
        replace_file(folder.string(), {"f.md", mine, Expect::tag, content_tag(old), "v/k" + std::to_string(i), ""});
    if (!rep || rep->conflict == Conflict::none) ++r.replaced_over;
  }
  return r;
}

// A file system of `type` in a loop image, mounted for the test's life.
struct LoopMount {
  fs::path image, dir;
  bool mounted = false;
  std::string why;
  LoopMount(const TempTree& t, const std::string& mkfs) : image(t.at("fs.img")), dir(t.at("mnt")) {
    if (::geteuid() != 0) {
      why = "needs root to mount a loop image";
      return;
    }
    fs::create_directories(dir);
    std::string make =
        "truncate -s 32M '" + image.string() + "' && " + mkfs + " '" + image.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      why = "cannot make the file system (" + mkfs + ")";
      return;
    }
    std::string mount = "mount -o loop '" + image.string() + "' '" + dir.string() + "' >/dev/null 2>&1";
    mounted = std::system(mount.c_str()) == 0;
    if (!mounted) why = "this kernel cannot mount it (" + mkfs + ")";
  }
  ~LoopMount() {
    if (mounted) (void)!std::system(("umount '" + dir.string() + "'").c_str());
  }
};

}  // namespace

TEST(Stamps, SameSizeSameTickIsNeverSame) {
  TempTree t;
  t.dir("root");
  auto r = same_tick_rounds(t.at("root"));
  EXPECT_EQ(r.same, 0);
  EXPECT_EQ(r.stale, 0);
  EXPECT_EQ(r.replaced_over, 0);
}

TEST(Stamps, OneSecondTimesInALoopImage) {
  TempTree t;
  LoopMount m(t, "mkfs.ext4 -q -I 128");
  if (!m.mounted) GTEST_SKIP() << m.why;
  struct stat st;
  ASSERT_EQ(::stat(m.dir.c_str(), &st), 0);
  EXPECT_FALSE(has_coarse_times(st.st_dev));  // ext4: the racy window alone must hold
  auto r = same_tick_rounds(m.dir / "AI");
  EXPECT_EQ(r.same, 0);
  EXPECT_EQ(r.stale, 0);
  EXPECT_EQ(r.replaced_over, 0);
  // The fixture really produces unchanged stamps: without the window, the
  // same rounds are answered "same".
  set_racy_window_for_tests(0);
  auto control = same_tick_rounds(m.dir / "AI2");
  set_racy_window_for_tests(3'000'000'000LL);
  EXPECT_GT(control.same, 0);
}

TEST(Stamps, FatAndExfatDrivesAreNeverTrusted) {
  for (const char* mkfs : {"mkfs.vfat", "mkfs.exfat"}) {
    SCOPED_TRACE(mkfs);
    TempTree t;
    LoopMount m(t, mkfs);
    if (!m.mounted) {
      std::cout << "[ SKIPPED  ] " << mkfs << ": " << m.why << "\n";
      continue;
    }
    struct stat st;
    ASSERT_EQ(::stat(m.dir.c_str(), &st), 0);
    EXPECT_TRUE(has_coarse_times(st.st_dev));
    auto r = same_tick_rounds(m.dir / "AI");
    EXPECT_EQ(r.same, 0);
    EXPECT_EQ(r.stale, 0);
    EXPECT_EQ(r.replaced_over, 0);
  }
}

TEST(Stamps, CoarseFileSystemTypes) {
  for (const char* type : {"vfat", "exfat", "nfs4", "cifs", "fuse.sshfs", "fuseblk", "9p"})
    EXPECT_TRUE(is_coarse_type(type)) << type;
  for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "overlay", "f2fs"})
    EXPECT_FALSE(is_coarse_type(type)) << type;
}

// The stamp is written field by field; it must read exactly as the one
// formatted by printf did, which pages and caches already hold, at every
// edge of its fields (negative and zero times, the largest numbers).
TEST(EntryStampText, MatchesPrintfFormAtTheEdgesOfEveryField) {
  struct Case {
    unsigned long long dev, ino;
    long long size, msec;
    long mns;
    long long csec;
    long cns;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, 0},
      {0x803, 0x1a2b3c, 1234, 1734567890, 123456789, 1734567891, 5},
      {~0ull, ~0ull, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 999999999, -0x7fffffffffffffffLL - 1, 999999999},
      {1, 2, 3, -1, 1, -86400, 0},
      {0xfd01, 42, 1, 1000000000, 10, 1000000000, 100000000},
  };
  for (const auto& c : cases) {
    struct stat st {};
    st.st_dev = static_cast<dev_t>(c.dev);
    st.st_ino = static_cast<ino_t>(c.ino);
    st.st_size = static_cast<off_t>(c.size);
    st.st_mtim = {static_cast<time_t>(c.msec), c.mns};
    st.st_ctim = {static_cast<time_t>(c.csec), c.cns};
    char want[160];
    std::snprintf(want, sizeof want, "%llx-%llx-%llx-%lld.%09ld-%lld.%09ld", c.dev, c.ino,
                  static_cast<unsigned long long>(c.size), c.msec, c.mns, c.csec, c.cns);
    std::string got = entry_stamp(st);
    // A stamp of a time this recent (the largest ones lie ahead) ends with
    // its unique mark; what comes before it is the same text.
    EXPECT_EQ(got.substr(0, std::strlen(want)), want);
    EXPECT_TRUE(got.size() == std::strlen(want) || got.substr(std::strlen(want), 2) == "-u") << got;
    std::string appended = "x";
    append_entry_stamp(appended, st);
    EXPECT_EQ(appended.substr(0, std::strlen(want) + 1), std::string("x") + want);
  }
}
