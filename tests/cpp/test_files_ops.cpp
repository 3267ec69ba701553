/*
 * Runs the folder operations against a real temporary tree and checks both their answers and what
 * is left on disk. Each fixture test starts with a granted folder "root" and a sibling "outside",
 * and links from the first to the second show that no operation follows a link out. Errors are
 * compared as rendered text. Some tests change limits of the whole process or modes of folders;
 * the limits have to be put back before the checks that follow, because a failed ASSERT leaves the
 * test at once. Work that must run without root's rights is done in a forked child.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "files/file_ops.h"
#include "files/limits.h"
#include "files_temp_tree.h"

namespace fs = std::filesystem;
using namespace vantel::files;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Gives "ok" for success, whatever the value, so one comparison covers both the outcome and the
// error text.
template <class T>
std::string error_of(const FolderResult<T>& r) {
  return r ? "ok" : render(r.error());
}

std::vector<std::string> names(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Looks at the one folder given, not below it. The hyphen in the pattern keeps an ordinary entry
// called ".vantel" from being counted.
std::vector<std::string> temp_files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".vantel-") != std::string::npos) out.push_back(e.path().filename());
  return out;
}

// The highest descriptor number in use, so a test can allow only a few more.
int highest_open_fd() {
  // The listing opens a descriptor of its own, which is counted too, so the answer may be a little
  // high but not too low.
  int high = 2;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) high = std::max(high, std::stoi(e.path().filename()));
  return high;
}

// Runs `work` in a child process without the privileges of root (when the
// tests run as root, who may read anything), and returns what it answered.
std::string unprivileged(const std::function<std::string()>& work) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // The groups go first: once the user is no longer root, the process may not change them. If
    // either call fails the child exits without an answer, so the caller gets an empty string,
    // which matches no expected text.
    if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(2);
    // The answer travels back as text because checks recorded in the child would be lost with it.
    std::string answer = work();
    (void)!::write(out[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buf[512];
  // The loop ends when no write end of the pipe is open, which is why the parent closes its own
  // copy before reading.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

// "outside" lies beside "root", not in it, so a link to it leaves the granted folder. The content
// of keep.txt shows whether anything was written through such a link.
struct FileOps : ::testing::Test {
  TempTree t;
  std::string root;
  void SetUp() override {
    t.dir("root");
    t.dir("outside");
    t.file("outside/keep.txt", "outside");
    root = t.at("root").string();
  }
};

}  // namespace

TEST_F(FileOps, ListingOrderAndFilter) {
  for (const char* n : {"Zeta", "alpha", "Beta", ".hidden", "ą.txt"}) t.file(std::string("root/") + n, "12345");
  t.dir("root/dir");
  t.link("root/link-out", t.at("outside"));
  t.link("root/link-file", t.at("outside/keep.txt"));
  t.file("root/trailing.", "x");  // legal here, unusable by the pages
  t.file("root/con.txt", "x");
  t.file("root/bad\xff", "x");  // not UTF-8
  auto r = list_folder(root, "");
  ASSERT_TRUE(r) << render(r.error());
  // The order is by bytes: "." comes before capitals, capitals before small letters, and the
  // two-byte "ą" last. Links, names the pages cannot use and the name that is not UTF-8 are left
  // out without failing the listing.
  EXPECT_EQ(names(*r), (std::vector<std::string>{".hidden", "Beta", "Zeta", "alpha", "dir", "ą.txt"}));
  EXPECT_FALSE((*r)[1].directory);
  EXPECT_EQ((*r)[1].size, 5u);
  EXPECT_TRUE((*r)[4].directory);
  EXPECT_EQ((*r)[4].size, 0u);

  t.dir("root/empty");
  auto empty = list_folder(root, "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(error_of(list_folder(root, "Beta")), "TypeMismatchError: \u201EBeta\u201D to plik, nie folder");
  EXPECT_EQ(error_of(list_folder(root, "nope")), "NotFoundError: nie ma: nope");
  // A link is left out when its parent is listed, but naming it directly is an error.
  EXPECT_EQ(error_of(list_folder(root, "link-out")),
            "NotAllowedError: \u201Elink-out\u201D prowadzi przez dowiązanie poza folder");
}

TEST_F(FileOps, MtimeIsTruncatedMilliseconds) {
  t.file("root/f", "x");
  t.file("root/old", "x");
  // 123,999,999 ns is 123.999999 ms, so rounding would give 124 where truncation gives 123.
  // UTIME_OMIT leaves the access time as it is.
  timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'999'999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, t.at("root/f").c_str(), times, 0), 0);
  timespec before[2] = {{0, UTIME_OMIT}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, t.at("root/old").c_str(), before, 0), 0);
  auto r = list_folder(root, "");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].mtime, 1'700'000'000'123.0);
  // Five seconds before 1970 is reported as 0, not as a negative time.
  EXPECT_EQ((*r)[1].mtime, 0.0);
}

TEST_F(FileOps, StatEntry) {
  t.file("root/a.txt", "abc");
  t.link("root/l", t.at("outside"));
  // A missing entry is a successful answer with nothing in it, also when its parent folders are
  // missing. Only the inner value tells it from a found one.
  auto missing = stat_entry(root, "missing.txt");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto under_missing = stat_entry(root, "x/y/z");
  ASSERT_TRUE(under_missing);
  EXPECT_FALSE(*under_missing);
  // The empty path means the granted folder itself, named by the last part of its own path.
  auto self = stat_entry(root, "");
  ASSERT_TRUE(self && *self);
  EXPECT_EQ((*self)->name, "root");
  EXPECT_TRUE((*self)->directory);
  EXPECT_EQ((*self)->size, 0u);
  auto file = stat_entry(root, "a.txt");
  ASSERT_TRUE(file && *file);
  EXPECT_EQ((*file)->name, "a.txt");
  EXPECT_EQ((*file)->size, 3u);
  EXPECT_EQ(error_of(stat_entry(root, "l")), "NotAllowedError: \u201El\u201D prowadzi przez dowiązanie poza folder");
}

TEST_F(FileOps, ReadLimitsAndKinds) {
  t.file("root/empty");
  t.dir("root/d");
  auto empty = read_file(root, "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Sparse files: the size is what counts.
  for (auto [name, size] : {std::pair{"exact", kMaxFileBytes}, std::pair{"over", kMaxFileBytes + 1}}) {
    // The file is created empty and then stretched to its size, so no 100 MB have to be written.
    t.file(std::string("root/") + name);
    fs::resize_file(t.at(std::string("root/") + name), size);
  }
  auto exact = read_file(root, "exact");
  ASSERT_TRUE(exact) << render(exact.error());
  EXPECT_EQ(exact->size(), kMaxFileBytes);
  // The limit is inclusive: kMaxFileBytes is read, one byte more is refused.
  EXPECT_EQ(error_of(read_file(root, "over")), "QuotaExceededError: \u201Eover\u201D ma ponad 100 MB");
  EXPECT_EQ(error_of(read_file(root, "d")), "TypeMismatchError: \u201Ed\u201D to folder, nie plik");
  EXPECT_EQ(error_of(read_file(root, "")), "TypeMismatchError: \u201E\u201D to folder, nie plik");
  EXPECT_EQ(error_of(read_file(root, "missing")), "NotFoundError: nie ma: missing");
  // A pipe would block a reader forever.
  ASSERT_EQ(::mkfifo(t.at("root/pipe").c_str(), 0600), 0);
  EXPECT_EQ(error_of(read_file(root, "pipe")), "NotAllowedError: \u201Epipe\u201D nie jest zwykłym plikiem");
}

TEST_F(FileOps, WriteRefusals) {
  t.file("root/a", "file");
  t.dir("root/d");
  t.link("root/out", t.at("outside"));
  t.link("root/out-file", t.at("outside/keep.txt"));
  auto content = bytes_of("new");
  // The parent decides the text for a path below a plain file. For "a/b.txt" the parent "a" exists
  // and is a file; for "a/x/b.txt" the parent "a/x" cannot exist, so it counts as missing.
  struct Case {
    const char* rel;
    const char* want;
  } cases[] = {
      {"", "TypeMismatchError: folder nie jest plikiem"},
      {"d", "TypeMismatchError: \u201Ed\u201D to folder, nie plik"},
      {"missing/b.txt", "NotFoundError: nie ma: folder nadrzędny"},
      {"a/b.txt", "TypeMismatchError: folder nadrzędny jest plikiem"},
      {"a/x/b.txt", "NotFoundError: nie ma: folder nadrzędny"},
      {"out/keep.txt", "NotAllowedError: \u201Eout/keep.txt\u201D prowadzi przez dowiązanie poza folder"},
      {"out-file", "NotAllowedError: \u201Eout-file\u201D prowadzi przez dowiązanie poza folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(write_file(root, c.rel, content)), c.want) << c.rel;
  // A refusal has to leave no trace: neither the link's target nor the plain file changes, and no
  // temporary file stays behind.
  EXPECT_EQ(t.read("outside/keep.txt"), "outside");
  EXPECT_EQ(t.read("root/a"), "file");
  EXPECT_TRUE(temp_files_in(t.at("root")).empty());
}

TEST_F(FileOps, WriteSizeLimit) {
  std::vector<std::uint8_t> over(kMaxFileBytes + 1, 'x');
  // Refused before the disk is touched: even a root that is gone gives the quota text.
  EXPECT_EQ(error_of(write_file(t.at("gone").string(), "f", over)), "QuotaExceededError: plik ma ponad 100 MB");
  // Dropping one byte brings the content to exactly the limit, which is still accepted.
  over.pop_back();
  auto exact = write_file(root, "big.bin", over);
  ASSERT_TRUE(exact) << render(exact.error());
  EXPECT_EQ(exact->size, kMaxFileBytes);
  EXPECT_EQ(fs::file_size(t.at("root/big.bin")), kMaxFileBytes);
}

TEST_F(FileOps, WriteReplacesAndReports) {
  t.file("root/notatki/plan.md", "old content");
  auto r = write_file(root, "notatki/plan.md", bytes_of("nowe"));
  ASSERT_TRUE(r) << render(r.error());
  EXPECT_EQ(r->name, "plan.md");
  EXPECT_EQ(r->size, 4u);
  EXPECT_FALSE(r->directory);
  EXPECT_EQ(t.read("root/notatki/plan.md"), "nowe");
  // Empty content is a valid write and leaves a file of 0 bytes, not the old content.
  auto zero = write_file(root, "notatki/plan.md", {});
  ASSERT_TRUE(zero);
  EXPECT_EQ(fs::file_size(t.at("root/notatki/plan.md")), 0u);
  // A long non-ASCII name stays writable although its temporary name is cut.
  std::string wide;
  // At 252 bytes the name itself fits in 255, but a temporary name adds 45 bytes to the part it
  // keeps.
  for (int i = 0; i < 84; ++i) wide += "€";  // 252 bytes
  ASSERT_TRUE(write_file(root, wide, bytes_of("x")));
  EXPECT_EQ(t.read("root/" + wide), "x");
  EXPECT_TRUE(temp_files_in(t.at("root/notatki")).empty());
  EXPECT_TRUE(temp_files_in(t.at("root")).empty());
}

TEST_F(FileOps, FailedWriteLeavesTargetAndNoTemporaryFile) {
  t.file("root/keep.txt", "original");
  // A file size limit makes the write itself fail part-way.
  struct sigaction ignore {
  }, old{};
  // By default SIGXFSZ ends the process. While it is ignored, a write past the limit fails with
  // EFBIG instead, which is the error tested here.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered; the hard one stays, so the process may raise it again
  // afterwards.
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::vector<std::uint8_t> content(100'000, 'n');
  auto r = write_file(root, "keep.txt", content);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  // The checks wait until the limit and the signal are restored, so that test output sent to a
  // file is not cut off by the same limit.
  EXPECT_EQ(error_of(r), "NotReadableError: keep.txt: plik jest za duży dla tego dysku (File too large, os error 27)");
  EXPECT_EQ(t.read("root/keep.txt"), "original");
  EXPECT_TRUE(temp_files_in(t.at("root")).empty());
}

TEST_F(FileOps, MakeFolder) {
  t.file("root/f", "x");
  t.link("root/l", t.at("outside"));
  EXPECT_EQ(error_of(make_folder(root, "new")), "ok");
  EXPECT_TRUE(fs::is_directory(t.at("root/new")));
  // Making a folder that exists succeeds, and so does the empty path, which is the granted folder
  // itself.
  EXPECT_EQ(error_of(make_folder(root, "new")), "ok");
  EXPECT_EQ(error_of(make_folder(root, "")), "ok");
  // Only the last part of a path is created. With "a" missing, "a/b" fails and leaves no "a"
  // behind.
  EXPECT_EQ(error_of(make_folder(root, "a/b")), "NotFoundError: nie ma: a/b");
  EXPECT_FALSE(t.exists("root/a"));
  EXPECT_EQ(error_of(make_folder(root, "f")), "TypeMismatchError: \u201Ef\u201D to plik, nie folder");
  EXPECT_EQ(error_of(make_folder(root, "f/x")), "NotFoundError: nie ma: f/x");
  EXPECT_EQ(error_of(make_folder(root, "l/x")),
            "NotAllowedError: \u201El/x\u201D prowadzi przez dowiązanie poza folder");
  EXPECT_FALSE(t.exists("outside/x"));
}

TEST_F(FileOps, CreateFileNeverTruncates) {
  t.file("root/has.txt", "content");
  t.dir("root/d");
  // For an existing file the call succeeds and reports its present size, 7 bytes here, with the
  // content untouched.
  auto kept = create_file(root, "has.txt");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size, 7u);
  EXPECT_EQ(t.read("root/has.txt"), "content");
  auto fresh = create_file(root, "d/new.txt");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->name, "new.txt");
  EXPECT_EQ(fresh->size, 0u);
  EXPECT_EQ(error_of(create_file(root, "")), "TypeMismatchError: folder nie jest plikiem");
  EXPECT_EQ(error_of(create_file(root, "d")), "TypeMismatchError: \u201Ed\u201D to folder, nie plik");
  EXPECT_EQ(error_of(create_file(root, "no/x.txt")), "NotFoundError: nie ma: no/x.txt");
}

TEST_F(FileOps, RemoveEntries) {
  t.file("root/full/a.txt", "a");
  t.file("root/full/sub/b.txt", "b");
  t.link("root/full/sub/out", t.at("outside"));  // must be deleted as a link, never entered
  t.dir("root/empty");
  t.file("root/f.txt", "f");
  // Refused even with the recursive flag set.
  EXPECT_EQ(error_of(remove_entry(root, "", true)), "NotAllowedError: nie usuwam całego wskazanego folderu");
  EXPECT_EQ(error_of(remove_entry(root, "missing", false)), "NotFoundError: nie ma: missing");
  // Without the flag only an empty folder goes, and the refusal comes before anything inside is
  // deleted.
  EXPECT_EQ(error_of(remove_entry(root, "full", false)),
            "InvalidModificationError: folder \u201Efull\u201D nie jest pusty");
  EXPECT_TRUE(t.exists("root/full/sub/b.txt"));
  EXPECT_EQ(error_of(remove_entry(root, "empty", false)), "ok");
  EXPECT_FALSE(t.exists("root/empty"));
  EXPECT_EQ(error_of(remove_entry(root, "f.txt", false)), "ok");
  EXPECT_FALSE(t.exists("root/f.txt"));
  EXPECT_EQ(error_of(remove_entry(root, "full", true)), "ok");
  EXPECT_FALSE(t.exists("root/full"));
  // The link inside "full" went with the tree while the folder it pointed to kept its file.
  EXPECT_EQ(t.read("outside/keep.txt"), "outside");
  t.link("root/l", t.at("outside"));
  EXPECT_EQ(error_of(remove_entry(root, "l/keep.txt", false)),
            "NotAllowedError: \u201El/keep.txt\u201D prowadzi przez dowiązanie poza folder");
  EXPECT_TRUE(t.exists("outside/keep.txt"));
}

// New content reaches the target through a temporary file, whose own mode and owner would
// otherwise take the place of the target's.
TEST_F(FileOps, WriteKeepsTheTargetsModeAndOwner) {
  struct Case {
    const char* name;
    mode_t mode;
  } cases[] = {{"secret.txt", 0600}, {"run.sh", 0755}, {"shared.txt", 0664}};
  for (const auto& c : cases) {
    t.file(std::string("root/") + c.name, "old");
    // The mode is set after creation because the umask would cut bits from a mode given at
    // creation, such as the group's write bit in 0664.
    ASSERT_EQ(::chmod(t.at(std::string("root/") + c.name).c_str(), c.mode), 0);
    ASSERT_TRUE(write_file(root, c.name, bytes_of("new"))) << c.name;
    struct stat st;
    ASSERT_EQ(::stat(t.at(std::string("root/") + c.name).c_str(), &st), 0);
    // The mask drops the file type, which st_mode holds beside the permission bits.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    EXPECT_EQ(t.read(std::string("root/") + c.name), "new");
  }
  if (::geteuid() != 0) return;  // only a privileged process may give a file away
  t.file("root/theirs.txt", "old");
  // User and group have different numbers, so swapping them would show.
  ASSERT_EQ(::chown(t.at("root/theirs.txt").c_str(), 4321, 4322), 0);
  ASSERT_TRUE(write_file(root, "theirs.txt", bytes_of("new")));
  struct stat st;
  ASSERT_EQ(::stat(t.at("root/theirs.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

TEST_F(FileOps, DeepTreeIsRemovedWithAFewDescriptors) {
  // 3,000 levels: deeper than any path the system takes in one piece, so
  // the tree is built one level at a time.
  constexpr int kDepth = 3000;
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < kDepth; ++i) {
    const char* name = i == 0 ? "deep" : "d";
    ASSERT_EQ(::mkdirat(dir, name, 0755), 0);
    // Each level is opened relative to the one above, which is then closed. The path passed to the
    // system stays one name long and the loop holds one descriptor between steps.
    int next = ::openat(dir, name, O_RDONLY | O_DIRECTORY);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    // Every hundredth level, from 0 to 2900, also gets a file, so the removal meets 30 files among
    // the folders.
    if (i % 100 == 0) ::close(::openat(dir, "f.txt", O_WRONLY | O_CREAT, 0644));
  }
  ::close(dir);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // The limit is one above the highest number allowed. With 5 as the highest in use it becomes 14,
  // which leaves the numbers 6 to 13, far fewer than one for each of the 3,000 levels.
  tight.rlim_cur = static_cast<rlim_t>(highest_open_fd() + 1 + 8);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // The result is only stored here and checked after the limit is back, since a failed check may
  // need descriptors too.
  auto removed = remove_entry(root, "deep", true);
  // Other work still finds descriptors to use.
  auto listed = list_folder(root, "");
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // Clears what a failed removal left behind, before an ASSERT can end the test.
  if (t.exists("root/deep")) (void)!std::system(("rm -rf " + t.at("root/deep").string()).c_str());
  EXPECT_EQ(error_of(removed), "ok");
  ASSERT_TRUE(listed) << render(listed.error());
  EXPECT_TRUE(listed->empty());
}

TEST_F(FileOps, FailuresOfTheGrantedFolderItselfNameIt) {
  t.file("root/a.txt", "a");
  // Reachable, but not readable: its entries cannot be listed.
  ASSERT_EQ(::chmod(t.base.c_str(), 0711), 0);
  // 0311 lets a user pass through the folder but not list it, for its owner as for others. The
  // folder above got 0711 so that the child can still reach this one after giving up root.
  ASSERT_EQ(::chmod(t.at("root").c_str(), 0311), 0);
  // The relative path is empty here, so the message names the granted folder in words in place of
  // a path.
  EXPECT_EQ(unprivileged([&] { return error_of(list_folder(root, "")); }),
            "NotAllowedError: system nie pozwala na dostęp: wskazany folder");
  ::chmod(t.at("root").c_str(), 0755);
}
