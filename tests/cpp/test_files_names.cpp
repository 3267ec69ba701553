/*
 * Pins down which entry names are accepted, the exact texts of errors, and how temporary names are
 * built. Names go through a helper that turns the answer of check_name into one of three verdicts
 * by comparing the full message, so a changed wording fails these tests too. The error tests
 * compare rendered text, including the number and wording that Linux gives for a system error. The
 * limits on names are tried on both sides with letters of one to four bytes, since bytes and
 * characters are counted in different places.
 */
#include <gtest/gtest.h>

#include "files/folder_error.h"
#include "files/io_failure.h"
#include "files/name_rules.h"
#include "files/temp_name.h"

using namespace vantel::files;

namespace {

// The two refusals are kept apart because their messages differ: a malformed name is refused as
// such, while a windows one is refused for what Windows does not allow.
enum class Verdict { valid, malformed, windows };

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Both refusals share the kind type_error, so only the message tells them apart. Anything that is
// not the malformed text has to be the Windows text exactly; if it is neither, the check records a
// failure and windows is still returned.
Verdict verdict_of(const std::string& name) {
  auto r = check_name(name);
  if (r) return Verdict::valid;
  EXPECT_EQ(r.error().kind, ErrorKind::type_error);
  if (r.error().message == "niepoprawna nazwa \u201E" + name + "\u201D") return Verdict::malformed;
  EXPECT_EQ(r.error().message, "nazwa \u201E" + name + "\u201D jest niedozwolona w Windows");
  return Verdict::windows;
}

}  // namespace

// Device names are matched without regard to case and on the part before the first full stop:
// "nul.tar.gz" and "Aux" are refused, while "COM10", "CONSOLE" and "con_x" pass because the whole
// part has to match.
TEST(CheckName, TableOfNames) {
  struct Case {
    std::string name;
    Verdict want;
  } cases[] = {
      {"notatki.md", Verdict::valid},
      {".a", Verdict::valid},
      {".vantel", Verdict::valid},
      {"COM10", Verdict::valid},
      {"CONSOLE", Verdict::valid},
      {"con_x", Verdict::valid},
      {"xcon", Verdict::valid},
      {"a+b.txt", Verdict::valid},
      {"Zażółć gęślą jaźń", Verdict::valid},
      {"", Verdict::malformed},
      {".", Verdict::malformed},
      {"..", Verdict::malformed},
      {"a\tb", Verdict::malformed},
      {"a\x7f", Verdict::malformed},
      {"a\u0085b", Verdict::malformed},
      {"a\u009f", Verdict::malformed},
      {"a/b", Verdict::malformed},
      {"a\\b", Verdict::malformed},
      {std::string("a\0b", 3), Verdict::malformed},
      {"a\u00a0b", Verdict::valid},  // just past the second control block
      {"a|b", Verdict::windows},
      {"a:b", Verdict::windows},
      {"\"q\"", Verdict::windows},
      {"a*", Verdict::windows},
      {"<a>", Verdict::windows},
      {"why?", Verdict::windows},
      {"...", Verdict::windows},  // not "." or "..": fails on its last full stop
      {"trailing.", Verdict::windows},
      {"trailing ", Verdict::windows},
      {"con.txt", Verdict::windows},
      {"Aux", Verdict::windows},
      {"nul.tar.gz", Verdict::windows},
      {"COM1", Verdict::windows},
      {"lpt9.log", Verdict::windows},
      {"Com0", Verdict::windows},
      {"prn", Verdict::windows},
      // The first refused group is checked before the Windows characters.
      {"a|\tb", Verdict::malformed},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict_of(c.name), c.want) << c.name;
}

// The limit is 255 bytes of UTF-8. "ą" takes two, so 127 of them and an "a" make 2 * 127 + 1 =
// 255; "😀" takes four, so 63 of them and "abc" make 4 * 63 + 3 = 255.
TEST(CheckName, LengthCountsBytesNotCharacters) {
  EXPECT_EQ(verdict_of(repeat("a", 255)), Verdict::valid);
  EXPECT_EQ(verdict_of(repeat("a", 256)), Verdict::malformed);
  EXPECT_EQ(verdict_of(repeat("ą", 127) + "a"), Verdict::valid);   // 255 bytes
  EXPECT_EQ(verdict_of(repeat("ą", 128)), Verdict::malformed);     // 128 letters, 256 bytes
  EXPECT_EQ(verdict_of(repeat("😀", 63) + "abc"), Verdict::valid);  // 255 bytes
  EXPECT_EQ(verdict_of(repeat("😀", 64)), Verdict::malformed);
}

// In order: a byte that UTF-8 never uses, an overlong form of "/", a surrogate half, and a
// three-byte sequence cut after two bytes.
TEST(CheckName, BytesThatAreNotUtf8AreMalformed) {
  for (std::string bad : {"\xff",
                          "a\xc0\xaf"
                          "b",
                          "\xed\xa0\x80", "\xe2\x82"}) {
    auto r = check_name(bad);
    ASSERT_FALSE(r);
    // Only the start of the message is compared.
    EXPECT_EQ(r.error().message.rfind("niepoprawna nazwa", 0), 0u);
  }
}

TEST(FolderErrorText, RenderedAsKindColonMessage) {
  EXPECT_EQ(render({ErrorKind::invalid_modification, "x"}), "InvalidModificationError: x");
  EXPECT_EQ(render({ErrorKind::quota_exceeded, "y"}), "QuotaExceededError: y");
  EXPECT_EQ(render({ErrorKind::type_mismatch, "z"}), "TypeMismatchError: z");
}

// ENOENT and ENOTDIR give the same text, since a path that runs through a plain file names nothing
// either. Refused access has its own kind; the other errors tried here are NotReadableError and
// carry the system's text and number.
TEST(IoFailure, ClassifiesSystemErrors) {
  EXPECT_EQ(render(io_failure(ENOENT, "a/b")), "NotFoundError: nie ma: a/b");
  EXPECT_EQ(render(io_failure(ENOTDIR, "a/b")), "NotFoundError: nie ma: a/b");
  EXPECT_EQ(render(io_failure(EACCES, "wskazany folder")),
            "NotAllowedError: system nie pozwala na dostęp: wskazany folder");
  EXPECT_EQ(render(io_failure(EPERM, "x")), "NotAllowedError: system nie pozwala na dostęp: x");
  EXPECT_EQ(render(io_failure(ENOSPC, "a.txt")),
            "NotReadableError: a.txt: brak miejsca na dysku (No space left on device, os error 28)");
  EXPECT_EQ(render(io_failure(EROFS, "a.txt")),
            "NotReadableError: a.txt: dysk lub folder jest tylko do odczytu (Read-only file system, os error 30)");
  EXPECT_EQ(render(io_failure(EHOSTDOWN, "a.txt")),
            "NotReadableError: a.txt: błąd systemu (Host is down, os error 112)");
}

TEST(TempName, PatternAndLimits) {
  const std::string hex(32, 'f');
  EXPECT_EQ(temp_name("plan.md", hex), ".plan.md.vantel-" + hex + ".tmp");
  // The first 80 characters, counted as characters, not bytes.
  std::string long_ascii = repeat("x", 100);
  EXPECT_EQ(temp_name(long_ascii, hex), "." + repeat("x", 80) + ".vantel-" + hex + ".tmp");
  // Counting bytes would cut this name at 80 bytes, that is after 40 letters.
  std::string polish = repeat("ł", 50);  // 100 bytes, 50 characters: whole
  EXPECT_EQ(temp_name(polish, hex), "." + polish + ".vantel-" + hex + ".tmp");
  // 80 three-byte characters would make a 285-byte name; it is cut to fit.
  std::string wide = repeat("€", 85);
  std::string t = temp_name(wide, hex);
  EXPECT_LE(t.size(), 255u);
  // The fixed parts take 1 + 8 + 32 + 4 = 45 bytes, which leaves 210 of the 255, or 70 characters
  // of three bytes.
  EXPECT_EQ(t, "." + repeat("€", 70) + ".vantel-" + hex + ".tmp");
}
