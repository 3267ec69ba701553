// The recursive listing and the batched read through the command channel:
// every file's answer must be what the single commands answer for it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/entry_stamp.h"
#include "folder_app.h"

using vantel::Json;
using Kind = vantel::ipc::Response::Kind;

namespace {

// One index record with the content bytes it covers. For a record without a length, bytes stays
// empty, so a failed, unchanged or deferred file can be told from an empty one only by its meta.
struct Answer {
  Json meta;
  std::string bytes;
};

// Splits a folder_read_many body: bytes, JSON index, index length (u32 LE).
std::vector<Answer> unframe(const vantel::ipc::Bytes& body) {
  // The index length sits in the last four bytes, so even a body with no content has at least
  // those.
  EXPECT_GE(body.size(), 4u);
  std::uint32_t n = 0;
  // Lowest byte first: an ending of 2C 01 00 00 gives 0x2C + 0x01 * 256 = 300.
  for (int k = 0; k < 4; ++k) n |= std::uint32_t(body[body.size() - 4 + k]) << (8 * k);
  // Where the content ends and the index begins. In a body of 120 bytes with an index of 50, at is
  // 120 - 4 - 50 = 66: content in 0 to 65, index in 66 to 115.
  std::size_t at = body.size() - 4 - n;
  Json index = Json::parse(std::string(body.begin() + at, body.end() - 4));
  std::vector<Answer> out;
  std::size_t offset = 0;
  for (auto& rec : index) {
    Answer a{rec, ""};
    // Content is laid end to end in the order of the records, with no separators. A record without
    // a length owns no bytes and must not move the offset, or every later file would get its
    // neighbour's bytes.
    if (rec.contains("length")) {
      std::size_t len = rec["length"];
      a.bytes.assign(body.begin() + offset, body.begin() + offset + len);
      offset += len;
    }
    out.push_back(std::move(a));
  }
  // The lengths must add up to exactly the content part, so a byte too many or too few in the body
  // fails here.
  EXPECT_EQ(offset, at);
  return out;
}

// Files here are compared with stamps taken right after they were written,
// which the racy window would rightly make unique.
struct FolderBatch : GrantedFolderTest {
  // The window is closed before anything is written, because with it open a stamp of a file just
  // made would never compare as unchanged and the "same" answers could not be tested.
  void SetUp() override {
    vantel::files::set_racy_window_for_tests(0);
    GrantedFolderTest::SetUp();
  }
  // The window is a setting of the whole process, so it is put back for the tests that run after
  // this one.
  void TearDown() override { vantel::files::set_racy_window_for_tests(3'000'000'000LL); }
  // Sends a command for the granted folder. It overwrites any root in args, so a test of another
  // root has to go through f.json itself; args is a copy, and the caller's object stays as it was.
  vantel::ipc::Response call(const std::string& cmd, Json args) {
    args["root"] = id;
    return f.json(cmd, args);
  }
  // A walk's columns turned back into one record per entry, every column
  // checked to hold one value per entry.
  Json walk(const Json& args) {
    auto r = call("folder_walk", args);
    EXPECT_EQ(r.kind, Kind::bytes) << r.text;
    Json w = Json::parse(std::string(r.bytes.begin(), r.bytes.end()));
    const std::size_t n = w["paths"].size();
    // The kinds are one string with a character per entry, not an array, so the length of the
    // string is what has to match.
    EXPECT_EQ(w["kinds"].get<std::string>().size(), n);
    for (const char* column : {"sizes", "mtimes", "mtime_ns", "stamps"}) EXPECT_EQ(w[column].size(), n) << column;
    Json entries = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
      // Only 'd' marks a folder; any other letter is taken as a file.
      entries.push_back({{"path", w["paths"][i]},
                         {"kind", w["kinds"].get<std::string>()[i] == 'd' ? "directory" : "file"},
                         {"size", w["sizes"][i]},
                         {"mtime", w["mtimes"][i]},
                         {"mtime_ns", w["mtime_ns"][i]},
                         {"stamp", w["stamps"][i]}});
    }
    // Added beside the original columns, so that complete, met and skipped can still be read from
    // the same object.
    w["entries"] = std::move(entries);
    return w;
  }
  // Reads several paths in one call, with any further options in extra. The call itself must
  // succeed even when files in it fail: their errors are in the index.
  std::vector<Answer> read_many(const std::vector<std::string>& paths, Json extra = Json::object()) {
    Json args = extra;
    args["paths"] = paths;
    auto r = call("folder_read_many", args);
    EXPECT_EQ(r.kind, Kind::bytes) << r.text;
    return unframe(r.bytes);
  }
};

// The single commands serve as the measure: each path is read once in the batch and once alone,
// and both must give the same bytes or the same error text.
TEST_F(FolderBatch, EveryFileAnswersAsTheSingleReadDoes) {
  f.tree.file("work/AI/a.txt", "alpha");
  f.tree.file("work/AI/empty.txt");
  f.tree.file("work/AI/sub/100% ż spacja+.md", "percent");
  f.tree.file("outside/secret.txt", "SECRET");
  f.tree.link("work/AI/link.txt", f.tree.at("outside/secret.txt"));
  f.tree.link("work/AI/linkdir", f.tree.at("outside"));
  // Opening a pipe for reading normally waits for a writer, so a batch that opened it plainly
  // would hang here.
  ASSERT_EQ(::mkfifo(f.tree.at("work/AI/pipe").c_str(), 0600), 0);
  // The comma first creates the file, then yields its path. Truncating upwards sets the size to
  // one byte over 100 MB (104,857,600) without writing that much data.
  ASSERT_EQ(::truncate((f.tree.file("work/AI/big.bin"), f.tree.at("work/AI/big.bin")).c_str(), 104'857'601), 0);
  // The order matters: answers 0 and 8 are looked up by position below. Besides the files there is
  // the folder itself (""), an empty name in the middle, a way out through "..", a file used as a
  // folder, and a name reserved in Windows.
  const std::vector<std::string> paths{"a.txt",
                                       "empty.txt",
                                       "sub/100% ż spacja+.md",
                                       "link.txt",
                                       "linkdir/secret.txt",
                                       "sub",
                                       "missing.txt",
                                       "pipe",
                                       "big.bin",
                                       "",
                                       "a//b",
                                       "../outside/secret.txt",
                                       "a.txt/x",
                                       "con.txt"};
  auto answers = read_many(paths);
  ASSERT_EQ(answers.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    auto single = call("folder_read", {{"path", paths[i]}});
    if (single.kind == Kind::bytes) {
      EXPECT_FALSE(answers[i].meta.contains("error")) << answers[i].meta.dump();
      EXPECT_EQ(answers[i].bytes, std::string(single.bytes.begin(), single.bytes.end()));
      EXPECT_EQ(answers[i].meta["partial"], false);
      // The batch gives size and mtime with the content, and they must equal what a separate stat
      // says.
      auto stat = Json::parse(call("folder_stat", {{"path", paths[i]}}).text);
      EXPECT_EQ(answers[i].meta["size"], stat["size"]);
      EXPECT_EQ(answers[i].meta["mtime"], stat["mtime"]);
    } else {
      ASSERT_EQ(single.kind, Kind::error);
      EXPECT_EQ(answers[i].meta["error"], single.text);
    }
  }
  // Two answers are also fixed by value, since the loop would pass if both commands were wrong in
  // the same way.
  EXPECT_EQ(answers[0].bytes, "alpha");
  EXPECT_EQ(answers[8].meta["error"], "QuotaExceededError: \u201Ebig.bin\u201D ma ponad 100 MB");
}

TEST_F(FolderBatch, StampsHeadsProbesAndBatchBudget) {
  // The sizes are chosen for the budget below: one file of 3000 bytes fits into 4000, two do not.
  f.tree.file("work/AI/a.txt", std::string(3000, 'a'));
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  jpeg += std::string(20000, 'x');
  f.tree.file("work/AI/photo.jpg", jpeg);
  f.tree.file("work/AI/b.txt", std::string(3000, 'b'));
  // "ż" cut in half by the probe's end is not a reason to stop.
  f.tree.file("work/AI/pl.txt", std::string(99, 'p') + "\xC5\xBC" + std::string(100, 'q'));

  // The probe cuts only what looks binary: the photo stops at 100 bytes, while both texts come
  // whole although they are longer.
  auto first = read_many({"a.txt", "photo.jpg", "pl.txt"}, {{"binary_probe", 100}});
  EXPECT_EQ(first[0].bytes.size(), 3000u);
  EXPECT_EQ(first[1].bytes, jpeg.substr(0, 100));
  EXPECT_EQ(first[1].meta["partial"], true);
  EXPECT_EQ(first[1].meta["size"], jpeg.size());
  // 99 letters, 2 bytes of "ż" and 100 more letters; the probe's 100th byte is the first half of
  // "ż".
  EXPECT_EQ(first[2].bytes.size(), 201u);

  // Unchanged since its stamp: no bytes. Rewritten with the same size: bytes.
  std::string stamp = first[0].meta["stamp"];
  // Stamps are matched to paths by position, one for each path.
  auto again = read_many({"a.txt"}, {{"stamps", {stamp}}});
  EXPECT_EQ(again[0].meta["same"], true);
  EXPECT_EQ(again[0].bytes, "");
  f.tree.file("work/AI/a.txt", std::string(3000, 'c'));
  auto changed = read_many({"a.txt"}, {{"stamps", {stamp}}});
  EXPECT_EQ(changed[0].bytes, std::string(3000, 'c'));
  EXPECT_NE(changed[0].meta["stamp"], stamp);

  auto heads = read_many({"a.txt", "b.txt"}, {{"max_bytes", 10}});
  EXPECT_EQ(heads[0].bytes, std::string(10, 'c'));
  EXPECT_EQ(heads[1].meta["partial"], true);

  // The first file always fits; a later one past the budget is deferred.
  auto budget = read_many({"a.txt", "b.txt", "missing"}, {{"batch_bytes", 4000}});
  // After a.txt 1000 of the 4000 bytes are left, and b.txt needs 3000.
  EXPECT_EQ(budget[0].bytes.size(), 3000u);
  // The whole record is compared: a deferred file brings no size, stamp or error.
  EXPECT_EQ(budget[1].meta, Json({{"deferred", true}}));
  // A failure needs no budget, so it is still answered after a deferred file.
  EXPECT_EQ(budget[2].meta["error"], "NotFoundError: nie ma: missing");
}

// A search for a literal text needs only the files whose bytes hold it: the
// others answer "lacks" with their metadata and no bytes; a binary head, an
// unchanged stamp and a failure answer as without the filter.
TEST_F(FolderBatch, FilesThatLackTheSearchedBytesComeWithoutThem) {
  // The two texts differ from each other in letter case as well, and the filter given as a plain
  // string heeds it.
  f.tree.file("work/AI/has.md", "przed Zażółć gęślą po");
  f.tree.file("work/AI/not.md", "zażółć GĘŚLĄ");
  // The searched text stands at the very end, far past the probe of 100 bytes.
  std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(20000, 'x') + "Zażółć gęślą";
  f.tree.file("work/AI/photo.jpg", jpeg);
  auto whole = read_many({"has.md", "not.md", "photo.jpg", "missing"}, {{"binary_probe", 100}});
  auto got = read_many({"has.md", "not.md", "photo.jpg", "missing"},
                       {{"binary_probe", 100}, {"must_contain", "Zażółć gęślą"}});
  EXPECT_EQ(got[0].bytes, "przed Zażółć gęślą po");
  EXPECT_EQ(got[0].meta, whole[0].meta);
  EXPECT_EQ(got[1].meta["lacks"], true);
  EXPECT_EQ(got[1].bytes, "");
  EXPECT_EQ(got[1].meta["size"], whole[1].meta["size"]);
  EXPECT_EQ(got[1].meta["stamp"], whole[1].meta["stamp"]);
  // Without a length unframe takes no bytes for it, and the next file's content starts where this
  // one's would.
  EXPECT_FALSE(got[1].meta.contains("length"));
  // Only its head was read, so nothing can be said of the rest.
  EXPECT_EQ(got[2].bytes, jpeg.substr(0, 100));
  EXPECT_EQ(got[2].meta["partial"], true);
  EXPECT_EQ(got[3].meta, whole[3].meta);
  // The file does not hold "x" either, but a matching stamp is answered first, as "same" and not
  // as "lacks".
  auto same = read_many({"not.md"}, {{"stamps", {whole[1].meta["stamp"]}}, {"must_contain", "x"}});
  EXPECT_EQ(same[0].meta["same"], true);
  EXPECT_EQ(call("folder_read_many", {{"paths", {"a"}}, {"must_contain", 5}}).text,
            "invalid args `must_contain` for command `folder_read_many`: invalid type, expected a string or a sequence "
            "of strings");
}

TEST_F(FolderBatch, WalkShowsWhatTheListingsShow) {
  f.tree.file("work/AI/notatki/2024/plan.md", "p");
  f.tree.file("work/AI/notatki/x.txt", "x");
  f.tree.file("work/AI/.vantel/rozmowy/a.json", "{}");
  f.tree.file("work/AI/node_modules/m/index.js", "m");
  f.tree.file("work/AI/a/b/c/deep.txt", "d");
  f.tree.file("work/AI/Zeta.md", "z");
  f.tree.file("outside/secret.txt", "SECRET");
  f.tree.link("work/AI/linkdir", f.tree.at("outside"));
  f.tree.link("work/AI/notatki/link.txt", f.tree.at("outside/secret.txt"));
  f.tree.file("work/AI/nazwa:zła.txt", "n");

  // With a depth of 3 the walk enters the top folder, a and a/b; a/b/c is listed as an entry of
  // a/b but not entered, so deep.txt never shows.
  Json args = {
      {"path", ""}, {"max_depth", 3}, {"max_entries", 100}, {"skip_names", {"node_modules"}}, {"skip_hidden", true}};
  Json walked = walk(args);
  EXPECT_EQ(walked["complete"], true);

  // Every entered folder's entries equal its folder_list, in order.
  std::map<std::string, std::vector<Json>> by_folder;
  std::vector<std::string> order;
  for (auto& e : walked["entries"]) {
    std::string p = e["path"];
    auto slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? "" : p.substr(0, slash);
    // A listing gives bare names, so the path is split at its last slash: "notatki/2024/plan.md"
    // becomes "plan.md" in the folder "notatki/2024".
    Json as_listed = {{"name", slash == std::string::npos ? p : p.substr(slash + 1)},
                      {"kind", e["kind"]},
                      {"size", e["size"]},
                      {"mtime", e["mtime"]}};
    by_folder[folder].push_back(as_listed);
    order.push_back(p);
  }
  for (const char* folder : {"", "notatki", "notatki/2024", "a", "a/b"}) {
    SCOPED_TRACE(folder);
    auto listed = Json::parse(call("folder_list", {{"path", folder}}).text);
    EXPECT_EQ(Json(by_folder[folder]), listed);
  }
  // A folder gets a key here only through an entry inside it, so a count of zero means the walk
  // did not go in.
  EXPECT_EQ(by_folder.count("a/b/c"), 0u);
  EXPECT_EQ(by_folder.count(".vantel"), 0u);
  EXPECT_EQ(by_folder.count("node_modules"), 0u);
  EXPECT_EQ(walked["met"], order.size());
  // Depth first: a folder's contents follow it directly.
  auto at = [&](const std::string& p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
  EXPECT_EQ(at("notatki/2024") + 1, at("notatki/2024/plan.md"));

  std::map<std::string, std::string> skipped;
  // A path that was not reported reads as an empty reason below and fails its comparison.
  for (auto& s : walked["skipped"]) skipped[s["path"]] = s["reason"];
  EXPECT_EQ(skipped[".vantel"], "pominięty");
  EXPECT_EQ(skipped["node_modules"], "pominięty");
  EXPECT_EQ(skipped["a/b/c"], "za głęboko");
  EXPECT_EQ(skipped["linkdir"], "dowiązanie");
  EXPECT_EQ(skipped["notatki/link.txt"], "dowiązanie");
  EXPECT_EQ(skipped["nazwa:zła.txt"], "nazwa \u201Enazwa:zła.txt\u201D jest niedozwolona w Windows");

  // The cap: more entries than allowed make the walk incomplete.
  args["max_entries"] = 3;
  Json capped = walk(args);
  EXPECT_EQ(capped["complete"], false);
  // Three entries are allowed, and the fourth is the one that shows there are more.
  EXPECT_EQ(capped["met"], 4);

  // The walked folder itself fails as its single listing does.
  for (const char* bad : {"Zeta.md", "linkdir", "nothing", "a//b"}) {
    SCOPED_TRACE(bad);
    args["path"] = bad;
    EXPECT_EQ(call("folder_walk", args).text, call("folder_list", {{"path", bad}}).text);
  }
  args["path"] = "notatki";
  Json sub = walk(args);
  // Paths are relative to the walked folder, not to the granted one: "2024", not "notatki/2024".
  EXPECT_EQ(sub["entries"][0]["path"], "2024");
}

TEST_F(FolderBatch, UnknownRootAndBadArguments) {
  // Well formed but never granted. It is sent through f.json, since call would put the granted id
  // in its place.
  Json args = {{"root", "0123456789abcdef0123456789abcdef"}, {"paths", {"a"}}};
  EXPECT_EQ(f.json("folder_read_many", args).text, "NotFoundError: aplikacja nie zna tego folderu, wskaż go ponownie");
  EXPECT_EQ(call("folder_read_many", {{"paths", "a"}}).kind, Kind::error);
  // Two stamps for one path cannot be matched by position, so the whole call is refused.
  EXPECT_EQ(call("folder_read_many", {{"paths", {"a"}}, {"stamps", {"x", "y"}}}).kind, Kind::error);
  EXPECT_EQ(call("folder_walk", {{"path", ""}, {"max_depth", -1}}).kind, Kind::error);
}

}  // namespace
