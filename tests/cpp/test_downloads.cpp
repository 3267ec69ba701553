// Saving downloads and opening external addresses: the name rules as a
// table, the two write guarantees (never replace, never leave a partial file
// under the name), and the address rules with a recording open action.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "commands/downloads_commands.h"
#include "commands/downloads_name.h"
#include "commands/downloads_save.h"
#include "commands/downloads_write.h"
#include "commands/external_open.h"
#include "ipc/dispatcher.h"
#include "util/base64.h"

namespace fs = std::filesystem;
using namespace vantel;
using namespace vantel::downloads;

namespace {

// Runs the download functions against real temporary folders, so the checks look at the names,
// bytes and leftovers on disk as well as at the returned values. A test usually puts its folder
// behind the downloads_dir callback of a Platform, passes base64 text to save_download, then
// compares the returned name with the folder's listing. Name choice and writing are also called on
// their own where a test must control the byte limit or act between the two steps. Addresses go to
// an open action that records or refuses them, and one test sends both commands through the
// dispatcher.
struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("vantel-downloads-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form reports failure without throwing, so cleanup cannot end the test program
    // from inside a destructor.
    fs::remove_all(path, ec);
  }
};

// The stream is a temporary, so it is flushed and closed by the end of the statement. Callers can
// check or re-date the file at once. An existing file is truncated.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order; sorting lets callers compare against a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

Platform platform_with_downloads(const fs::path& dir) {
  Platform p;
  // The path is captured by value because the Platform outlives the argument, which may be a
  // temporary such as dir.path / "nie-folder".
  p.downloads_dir = [dir] { return std::optional<fs::path>(dir); };
  return p;
}

std::string b64(std::string_view bytes) { return base64::encode(bytes); }

// n counts units, not bytes: repeat("ą", 150) is 150 characters but 300 bytes in UTF-8.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

}  // namespace

TEST(DownloadName, CleaningRules) {
  struct Case {
    std::string suggested, cleaned;
  };
  // The rows fix the order of the steps. Only the part after the last slash or backslash counts. "
  // .env " is trimmed to ".env" before its leading dot goes, and a second trim follows: "..
  // .ukryty" loses two dots, then two spaces, and keeps the dot that was not at the start. A name
  // with nothing left becomes "plik".
  const std::vector<Case> cases = {
      {"raport.pdf", "raport.pdf"},
      {"..\\..\\Windows\\system32\\raport.pdf", "raport.pdf"},
      {"../../etc/passwd", "passwd"},
      {"folder/podfolder\\plik.csv", "plik.csv"},
      {" .env ", "env"},
      {"???***", "plik"},
      {"  ...  ", "plik"},
      {". . .", ". ."},  // only the dots at the start go, then the ends are trimmed
      {"", "plik"},
      {"a:b*c?d\"e<f>g|h.txt", "abcdefgh.txt"},
      {"za\x01\x1f\x7f\xc2\x85\xc2\x9f\xc5\xbc\xc3\xb3\xc5\x82w.txt", "zażółw.txt"},  // C0, DEL, C1 removed
      {"\xc2\xa0\xe3\x80\x80 notatki.md\xe2\x80\x83", "notatki.md"},                  // Unicode white space
      {"\t\n..  .ukryty", ".ukryty"},  // dots only at the very start, then trimmed again
      {"koniec. ", "koniec."},         // trailing dots stay
      {"CON", "CON"},
      {"faktura 2024 (kopia).pdf", "faktura 2024 (kopia).pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_download_name(c.suggested), c.cleaned) << "for " << c.suggested;
}

TEST(DownloadName, CutToOneHundredFiftyScalarValuesAfterCleaning) {
  // Cutting first would keep the three question marks and 147 letters, and cleaning would then
  // leave 147. Getting 150 shows that removed characters do not use up the allowance.
  EXPECT_EQ(clean_download_name("???" + repeat("ą", 200)), repeat("ą", 150));

  // The cut comes before numbering, so a numbered name may be longer.
  std::string cleaned = clean_download_name(repeat("a", 200));
  ASSERT_EQ(cleaned, repeat("a", 150));
  TempDir dir;
  write_file(dir.path / cleaned, "x");
  auto free = free_download_path(dir.path, cleaned);
  ASSERT_TRUE(free);
  EXPECT_EQ(free->path.filename().string(), cleaned + " (1)");
  // 150 ASCII letters plus the four bytes of " (1)".
  EXPECT_EQ(free->path.filename().string().size(), 154u);
}

TEST(DownloadName, LongNamesAreCutToTheByteLimitOnACharacterBoundary) {
  struct Case {
    std::string name;
    // Zero adds no number; a positive value adds " (n)" before the extension.
    int number;
    std::size_t limit;
    std::string expected;
  };
  // The number and extension are reserved first and the stem gets the rest. For number 12 and
  // limit 14, " (12)" takes 5 bytes and ".pdf" 4, leaving 5: two 2-byte letters, 13 bytes in all.
  // In the last row "x (1)." takes 6 of 12 bytes, so three letters of the extension fit.
  const std::vector<Case> cases = {
      {"raport.pdf", 3, 255, "raport (3).pdf"},                    // fits: untouched
      {repeat("ą", 10) + ".pdf", 0, 13, repeat("ą", 4) + ".pdf"},  // 9 bytes of room: 4 letters, not 4½
      {repeat("ą", 10) + ".pdf", 12, 14, repeat("ą", 2) + " (12).pdf"},
      {repeat("a", 20), 1, 10, repeat("a", 6) + " (1)"},           // no extension
      {"a🚀🚀🚀.txt", 0, 10, "a🚀.txt"},                               // four-byte characters
      {"x." + repeat("ż", 20), 1, 12, "x (1)." + repeat("ż", 3)},  // only the extension can give
  };
  for (const auto& c : cases) {
    std::string got = numbered_download_name(c.name, c.number, c.limit);
    EXPECT_EQ(got, c.expected) << c.name << " " << c.number;
    EXPECT_LE(got.size(), c.limit) << c.name;
  }
}

TEST(SaveDownload, PolishNameOfOneHundredFiftyLettersIsSavedAndNumbered) {
  for (const std::string ext : {"", ".pdf"}) {
    TempDir dir;
    Platform p = platform_with_downloads(dir.path);
    std::size_t limit = name_byte_limit(dir.path);
    ASSERT_GE(limit, 64u);
    std::string name = repeat("ż", 150 - ext.size()) + ext;  // 150 characters, about 300 bytes
    auto first = save_download(p, name, b64("1"));
    ASSERT_TRUE(first) << first.error();
    auto second = save_download(p, name, b64("2"));
    ASSERT_TRUE(second) << second.error();
    for (const auto& saved : {*first, *second}) {
      EXPECT_LE(saved.size(), limit) << saved;
      // With an empty extension this is substr(size()), which is valid and gives an empty string,
      // so the same check serves both rounds.
      EXPECT_EQ(saved.substr(saved.size() - ext.size()), ext);
      EXPECT_EQ(saved.rfind(repeat("ż", 100), 0), 0u) << saved;  // a prefix of whole letters
    }
    // With a limit of 255 and ".pdf", the first name holds 125 letters (254 bytes). The second
    // must also fit " (1)", so it holds 123 letters, again 254 bytes. Numbering the already
    // shortened name gives the same prefix as numbering the full one.
    EXPECT_EQ(*second, numbered_download_name(*first, 1, limit)) << "the numbered name keeps its number";
    EXPECT_EQ(second->find(" (1)"), second->size() - ext.size() - 4);
    EXPECT_EQ(read_file(dir.path / *first), "1");
    EXPECT_EQ(read_file(dir.path / *second), "2");
  }
}

TEST(DownloadName, FreeNameSkipsTakenVariants) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;
    std::string expected;
  };
  // The lowest free number wins, so a gap is filled: with (2) taken and (1) free the answer is
  // (1). The number goes before the last dot only, hence "archiwum.tar (1).gz".
  const std::vector<Case> cases = {
      {"raport.pdf", {}, "raport.pdf"},
      {"raport.pdf", {"raport.pdf", "raport (1).pdf"}, "raport (2).pdf"},
      {"raport.pdf", {"raport.pdf", "raport (2).pdf"}, "raport (1).pdf"},
      {"archiwum.tar.gz", {"archiwum.tar.gz"}, "archiwum.tar (1).gz"},
      {"plik", {"plik", "plik (1)"}, "plik (2)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& e : c.existing) write_file(dir.path / e, "x");
    auto free = free_download_path(dir.path, c.name);
    ASSERT_TRUE(free) << c.name;
    EXPECT_EQ(free->path, dir.path / c.expected) << c.name;
  }
}

TEST(DownloadName, DanglingLinkTakesTheName) {
  TempDir dir;
  // The link's target does not exist, so a check that follows links would call the name free. The
  // entry itself has to count as taken.
  fs::create_symlink(dir.path / "nie-ma", dir.path / "raport.pdf");
  auto free = free_download_path(dir.path, "raport.pdf");
  ASSERT_TRUE(free);
  EXPECT_EQ(free->path.filename(), "raport (1).pdf");
}

TEST(SaveDownload, WritesContentUnderCleanedNameInsideDownloads) {
  TempDir dir;
  Platform p = platform_with_downloads(dir.path);
  auto first = save_download(p, "../../raport.pdf", b64("pierwszy"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "raport.pdf");
  auto second = save_download(p, "C:\\Users\\x\\raport.pdf", b64("drugi"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, "raport (1).pdf");
  auto empty = save_download(p, "", "");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "plik");

  // "raport (1).pdf" sorts before "raport.pdf" because a space has a lower byte value than a dot.
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"plik", "raport (1).pdf", "raport.pdf"}));
  EXPECT_EQ(read_file(dir.path / "raport.pdf"), "pierwszy");
  EXPECT_EQ(read_file(dir.path / "raport (1).pdf"), "drugi");
  EXPECT_EQ(fs::file_size(dir.path / "plik"), 0u);
}

TEST(SaveDownload, RefusesContentThatIsNotCanonicalStandardBase64) {
  TempDir dir;
  Platform p = platform_with_downloads(dir.path);
  // In turn: no padding, one padding sign short, two texts with URL-alphabet characters, unused
  // bits that are not zero ("QQ==" is the canonical form of that byte), and a newline after a
  // complete group.
  for (std::string bad : {"QQ", "QQ=", "-_-_", "ab_d", "QR==", "QUJD\n"}) {
    auto r = save_download(p, "x.txt", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "zła treść pliku") << bad;
  }
  EXPECT_TRUE(names_in(dir.path).empty());
}

TEST(SaveDownload, SizeLimitIsInclusive) {
  TempDir dir;
  Platform p = platform_with_downloads(dir.path);
  // Zero bytes: "AAAA" per three; the remainder's padding finishes the text.
  const std::size_t whole = kMaxDownloadBytes / 3;  // 104857600 = 3 * 34952533 + 1
  std::string exact = std::string(4 * whole, 'A') + "AA==";
  auto ok = save_download(p, "duzy.bin", exact);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(fs::file_size(dir.path / *ok), kMaxDownloadBytes);
  // Removed so that the empty-folder check at the end speaks for the refused save alone.
  fs::remove(dir.path / *ok);

  // "AAA=" carries two bytes where "AA==" carries one, giving 104857601. Both texts have the same
  // length, so the encoded length alone cannot tell the accepted file from the refused one.
  std::string over = std::string(4 * whole, 'A') + "AAA=";  // one byte more
  exact.clear();
  auto refused = save_download(p, "duzy.bin", over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "plik jest za duży");
  EXPECT_TRUE(names_in(dir.path).empty());
}

TEST(SaveDownload, FallsBackToDownloadsInHomeCreatingIt) {
  TempDir home;
  Platform p;
  p.home_dir = home.path;
  // The callback answers that no folder is known, which leaves home_dir as the source. The
  // temporary home starts empty, so the save has to create Downloads itself.
  p.downloads_dir = [] { return std::optional<fs::path>(); };
  auto r = save_download(p, "a.txt", b64("abc"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(home.path / "Downloads" / "a.txt"), "abc");
}

// A file created by another program between the free-name check and the
// write keeps its content; the download takes the next free number.
TEST(SaveDownload, FileAppearingAfterTheCheckIsNotReplaced) {
  TempDir dir;
  write_file(dir.path / "a (1).txt", "tez cudzy");
  // Choosing and writing are separate calls here so that another file can take the name between
  // them.
  auto chosen = free_download_path(dir.path, "a.txt");
  ASSERT_TRUE(chosen);
  ASSERT_EQ(chosen->path.filename(), "a.txt");
  write_file(dir.path / "a.txt", "cudzy");

  const std::string content = "moj";
  // The choice passed in is already stale: "a.txt" now exists and "a (1).txt" did from the start,
  // so the write must move on to 2. The bytes are viewed inside content, which lives past the
  // call.
  auto r = write_new_download(dir.path, "a.txt", *chosen,
                              {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "a (2).txt");
  EXPECT_EQ(read_file(dir.path / "a.txt"), "cudzy");
  EXPECT_EQ(read_file(dir.path / "a (1).txt"), "tez cudzy");
  EXPECT_EQ(read_file(dir.path / "a (2).txt"), "moj");
  EXPECT_EQ(names_in(dir.path).size(), 3u);  // no temporary left behind
}

TEST(SaveDownload, AllNumberedNamesTakenIsRefusedWithoutWriting) {
  TempDir dir;
  write_file(dir.path / "x.txt", "");
  // Together with the plain "x.txt" this fills every candidate name. The 10000 files counted below
  // are that one plus 9999 numbered ones, so the count must follow any change of the constant.
  for (int n = 1; n <= kMaxNumberedVariant; ++n) write_file(dir.path / numbered_download_name("x.txt", n), "");
  Platform p = platform_with_downloads(dir.path);
  auto r = save_download(p, "x.txt", b64("nowy"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), no_free_name_message("x.txt"));
  EXPECT_EQ(r.error(), "W folderze Pobrane nie ma już wolnej nazwy dla pliku „x.txt”.");
  EXPECT_EQ(names_in(dir.path).size(), 10000u);
}

// The write fails halfway (the file-size limit stops it after 1 KiB): the
// call fails with the system's text and nothing is left in the folder.
TEST(SaveDownload, FailedWriteLeavesNothingUnderTheName) {
  TempDir dir;
  Platform p = platform_with_downloads(dir.path);
  std::string content(64 * 1024, 'z');

  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the oversized write return EFBIG, the
  // error expected below.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = before;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // privileges.
  tight.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto r = save_download(p, "duzy.txt", b64(content));
  // Restored before the first assertion on the result, because a failing ASSERT returns at once
  // and would leave the limit on for later tests.
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::generic_category().message(EFBIG));
  EXPECT_TRUE(names_in(dir.path).empty());
}

TEST(SaveDownload, UnusableFolderGivesTheSystemText) {
  TempDir dir;
  write_file(dir.path / "nie-folder", "");
  auto r = save_download(platform_with_downloads(dir.path / "nie-folder"), "a.txt", b64("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::generic_category().message(ENOTDIR));
}

TEST(OpenExternal, SchemeRulesAndNormalisedAddress) {
  struct Case {
    std::string url;
    std::string error;   // empty: accepted
    std::string opened;  // what the open action received
  };
  // An address with no scheme, or https without a host, is "zły adres"; one whose scheme is not
  // accepted is "niedozwolony adres". Accepted web addresses are opened in normal form: scheme and
  // host in lower case, a space as %20, the default port 80 dropped. Existing escapes are not
  // escaped again.
  const std::vector<Case> cases = {
      {"https://example.org/a b?q=1#x", "", "https://example.org/a%20b?q=1#x"},
      {"HTTPS://Example.ORG", "", "https://example.org/"},
      {"http://example.org:80/", "", "http://example.org/"},
      {"mailto:kontakt@example.org?subject=Cze%C5%9B%C4%87", "", "mailto:kontakt@example.org?subject=Cze%C5%9B%C4%87"},
      {"javascript:alert(1)", "niedozwolony adres", ""},
      {"file:///etc/passwd", "niedozwolony adres", ""},
      {"ftp://example.org/plik", "niedozwolony adres", ""},
      {"tel:+48123456789", "niedozwolony adres", ""},
      {"httpx://example.org", "niedozwolony adres", ""},
      {"example.org", "zły adres", ""},
      {"/konto/", "zły adres", ""},
      {"https://", "zły adres", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    Platform p;
    p.open_uri = [&](const std::string& uri) -> Status<> {
      opened.push_back(uri);
      return ok_status();
    };
    auto r = external::open_external(p, c.url);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.url << ": " << r.error();
      // Comparing with a one-element list also proves that the action ran exactly once.
      EXPECT_EQ(opened, std::vector<std::string>{c.opened}) << c.url;
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), c.error) << c.url;
      EXPECT_TRUE(opened.empty()) << c.url;
    }
  }
}

TEST(OpenExternal, SystemRefusalIsPassedOn) {
  Platform p;
  p.open_uri = [](const std::string&) -> Status<> { return fail("Nie znaleziono programu dla adresu"); };
  auto r = external::open_external(p, "https://example.org/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Nie znaleziono programu dla adresu");
}

// Through the command channel as a page calls them: argument names, the
// result's form, and the rejection texts.
TEST(DownloadCommands, ThroughTheDispatcher) {
  TempDir dir;
  App app;
  app.platform = platform_with_downloads(dir.path);
  std::vector<std::string> opened;
  app.platform.open_uri = [&](const std::string& uri) -> Status<> {
    opened.push_back(uri);
    return ok_status();
  };
  ipc::DispatcherConfig config;
  config.origins = {"vantel://localhost"};
  config.workers = 1;
  app.dispatcher = std::make_unique<ipc::Dispatcher>("k", config, nullptr);
  register_download_commands(*app.dispatcher, app.platform);

  auto call = [&](std::string command, Json args) {
    ipc::Call c;
    c.command = std::move(command);
    c.key = "k";
    c.origin = "vantel://localhost";
    c.window = "main";
    std::string text = args.dump();
    c.body.assign(text.begin(), text.end());
    // save_download answers from the worker pool.
    auto answer = std::make_shared<std::promise<ipc::Response>>();
    // The future is taken before dispatching, and the callback holds its own share of the promise,
    // so the promise stays alive while a worker finishes set_value even if this call has already
    // returned. The wait has no timeout: a command that never answers hangs the test.
    auto out = answer->get_future();
    app.dispatcher->dispatch(std::move(c), [answer](ipc::Response r) { answer->set_value(std::move(r)); });
    return out.get();
  };

  auto saved = call("save_download", {{"name", "dane/wynik.csv"}, {"b64", b64("a;b\n")}});
  ASSERT_TRUE(saved.ok()) << saved.text;
  // A successful result is JSON text, so the name arrives in quotes; the rejection texts below are
  // plain.
  EXPECT_EQ(saved.text, "\"wynik.csv\"");
  EXPECT_EQ(read_file(dir.path / "wynik.csv"), "a;b\n");

  auto bad = call("save_download", {{"name", "x"}, {"b64", "Zm9v-"}});
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.text, "zła treść pliku");

  auto missing = call("save_download", {{"name", "x"}});
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.text.find("invalid args `b64`"), std::string::npos) << missing.text;

  auto ok = call("open_external", {{"url", "https://example.org/x y"}});
  ASSERT_TRUE(ok.ok()) << ok.text;
  EXPECT_EQ(ok.text, "null");
  auto refused = call("open_external", {{"url", "tel:123"}});
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.text, "niedozwolony adres");
  // One entry only: the refused "tel:" address never reached the open action.
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/x%20y"});
}

TEST(SaveDownload, PartialFilesOfEarlierRunsAreRemovedAtStart) {
  // mkdtemp writes the generated name into its argument, so this must be a writable array and not
  // a string literal.
  char tmpl[] = "/tmp/vantel-dl-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  auto put = [&](const std::string& name, bool old) {
    std::ofstream(dir / name) << std::string(1000, 'x');
    // Set after the content is written, since writing would move the time back to now.
    if (old) fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
  };
  put(".vantel-pobieranie-0a1b2c3d.part", true);
  put(".vantel-pobieranie-ffff0000.part", false);  // another copy may be writing it now
  put("raport.pdf", true);
  put("cudzy.part", true);
  // A file goes only if it has both the download prefix and enough age: "ffff0000" is too fresh,
  // and "cudzy.part" is old but lacks the prefix. These checks are EXPECTs, so a failure still
  // reaches the removal of the folder at the end.
  EXPECT_EQ(vantel::downloads::remove_partial_downloads(dir), 1);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".vantel-pobieranie-ffff0000.part", "cudzy.part", "raport.pdf"}));
  fs::remove_all(dir);
}
