/*
 * Sends the commands for one file or folder through the command channel, on a real temporary
 * folder, and checks the exact answer and then the disk. Reading, listing, making and removing
 * take JSON arguments; writing, committing and replacing take the content as a raw body and
 * everything else in x-vantel headers, with paths percent-encoded. Error texts are compared in
 * full, as the page receives them. The steps within a test build on each other: each finds the
 * files and versions the one before it left.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "files/content_tag.h"
#include "files/folder_lock.h"
#include "folder_app.h"

namespace fs = std::filesystem;
using vantel::Json;
using Kind = vantel::ipc::Response::Kind;

namespace {

struct FolderFiles : GrantedFolderTest {
  // Runs a JSON command on a path in the granted folder. The extra arguments are set last, so they
  // can also replace root or path.
  vantel::ipc::Response op(const std::string& cmd, const std::string& path, Json extra = Json::object()) {
    Json args = {{"root", id}, {"path", path}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return f.json(cmd, args);
  }
  // The path must come already percent-encoded: it goes into the header untouched, which lets a
  // test send broken escapes.
  vantel::ipc::Response write(const std::string& encoded_path, const std::string& body) {
    return f.raw("folder_write", body, {{"x-vantel-root", id}, {"x-vantel-path", encoded_path}});
  }
  // Reads from the disk and not through folder_read, so a fault in reading cannot hide one in
  // writing.
  std::string in(const std::string& rel) { return f.tree.read("work/AI/" + rel); }
};

}  // namespace

TEST_F(FolderFiles, WriteHeadersAreDecoded) {
  f.tree.dir("work/AI/x");
  auto r = write("x%2Fy.txt", "abc");
  ASSERT_EQ(r.kind, Kind::json) << r.text;
  Json entry = Json::parse(r.text);
  EXPECT_EQ(entry["name"], "y.txt");
  EXPECT_EQ(entry["kind"], "file");
  EXPECT_EQ(entry["size"], 3);
  EXPECT_TRUE(entry["mtime"].is_number_float());
  // The raw text is compared, because the order of the keys is part of what is checked here. It is
  // cut before mtime, whose value changes from run to run.
  EXPECT_EQ(r.text.substr(0, r.text.find(",\"mtime\"")), R"({"name":"y.txt","kind":"file","size":3)");
  EXPECT_EQ(in("x/y.txt"), "abc");

  // A plus is a plain character here, not a space as in form encoding.
  EXPECT_EQ(write("a+b.txt", "+").kind, Kind::json);
  EXPECT_EQ(in("a+b.txt"), "+");
  EXPECT_EQ(write("%C5%BC%C3%B3%C5%82w.md", "z").kind, Kind::json);  // żółw.md, escapes in either case
  EXPECT_EQ(in("żółw.md"), "z");
  EXPECT_EQ(write("x%2fz.txt", "lower").kind, Kind::json);
  EXPECT_EQ(in("x/z.txt"), "lower");

  // A header with a control character or a raw non-ASCII letter counts as missing. A cut or
  // non-hex escape is a bad path, and so is %FF, which decodes to a byte that is not UTF-8. The
  // last three decode well and fail as paths: the granted folder itself, an empty name between two
  // slashes, and the folder x made above.
  struct Case {
    vantel::ipc::Headers headers;
    std::string want;
  } cases[] = {
      {{{"x-vantel-path", "a.txt"}}, "TypeError: brak folderu"},
      {{{"x-vantel-root", id + "\x01"}, {"x-vantel-path", "a.txt"}}, "TypeError: brak folderu"},
      {{{"x-vantel-root", id}}, "TypeError: brak ścieżki"},
      {{{"x-vantel-root", id}, {"x-vantel-path", "ą.txt"}}, "TypeError: brak ścieżki"},
      {{{"x-vantel-root", id}, {"x-vantel-path", "%zz"}}, "TypeError: zła ścieżka"},
      {{{"x-vantel-root", id}, {"x-vantel-path", "a%2"}}, "TypeError: zła ścieżka"},
      {{{"x-vantel-root", id}, {"x-vantel-path", "a%"}}, "TypeError: zła ścieżka"},
      {{{"x-vantel-root", id}, {"x-vantel-path", "%FF.txt"}}, "TypeError: zła ścieżka"},
      {{{"x-vantel-root", id}, {"x-vantel-path", ""}}, "TypeMismatchError: folder nie jest plikiem"},
      {{{"x-vantel-root", id}, {"x-vantel-path", "a%2F%2Fb"}}, "TypeError: niepoprawna nazwa \u201E\u201D"},
      {{{"x-vantel-root", id}, {"x-vantel-path", "x"}}, "TypeMismatchError: \u201Ex\u201D to folder, nie plik"},
  };
  for (const auto& c : cases) {
    auto got = f.raw("folder_write", "data", c.headers);
    EXPECT_EQ(got.kind, Kind::error);
    EXPECT_EQ(got.text, c.want);
  }
  // Arguments sent as JSON are not file content.
  auto as_json = f.json("folder_write", {{"root", id}, {"path", "a.txt"}});
  EXPECT_EQ(as_json.text, "TypeError: treść pliku musi być bajtami");
  // This also covers the cases above that named a.txt with no usable root.
  EXPECT_FALSE(f.tree.exists("work/AI/a.txt"));
}

TEST_F(FolderFiles, WriteSizeLimitThroughTheChannel) {
  // One byte over 100 * 1024 * 1024 = 104,857,600.
  std::string over(104'857'601, 'x');
  EXPECT_EQ(write("big.bin", over).text, "QuotaExceededError: plik ma ponad 100 MB");
  EXPECT_FALSE(f.tree.exists("work/AI/big.bin"));
  // Now exactly 104,857,600 bytes: the limit itself is still allowed.
  over.pop_back();
  auto ok = write("big.bin", over);
  ASSERT_EQ(ok.kind, Kind::json) << ok.text;
  auto read = op("folder_read", "big.bin");
  ASSERT_EQ(read.kind, Kind::bytes);
  EXPECT_EQ(read.bytes.size(), 104'857'600u);
  // Over the channel's own limit too, the page hears of the file limit.
  vantel::ipc::Call huge;
  huge.command = "folder_write";
  huge.raw = true;
  // One byte over 200 MB, or 209,715,201 bytes. The call is built by hand and moved below, so this
  // body is not copied on the way in.
  huge.body.resize((200u << 20) + 1, 'x');
  huge.headers = {{"x-vantel-root", id}, {"x-vantel-path", "huge.bin"}};
  auto refused = f.call(std::move(huge));
  EXPECT_EQ(refused.kind, Kind::error);
  EXPECT_EQ(refused.text, "QuotaExceededError: plik ma ponad 100 MB");
}

TEST_F(FolderFiles, ReadListStatThroughTheChannel) {
  f.tree.file("work/AI/empty.txt");
  f.tree.file("work/AI/Zeta", "z");
  f.tree.file("work/AI/alpha", "a");
  f.tree.file("work/AI/Beta", "b");
  // Leads to the parent of the granted folder, so following it would leave what was granted.
  f.tree.link("work/AI/link", f.tree.at("work"));
  auto empty = op("folder_read", "empty.txt");
  EXPECT_EQ(empty.kind, Kind::bytes);
  // An empty file is a successful answer of zero bytes, not an error.
  EXPECT_TRUE(empty.bytes.empty());
  auto bytes = op("folder_read", "Zeta");
  EXPECT_EQ(std::string(bytes.bytes.begin(), bytes.bytes.end()), "z");

  auto list = op("folder_list", "");
  ASSERT_EQ(list.kind, Kind::json) << list.text;
  std::vector<std::string> names;
  for (const auto& e : Json::parse(list.text)) names.push_back(e["name"]);
  // Names are ordered by their bytes, so capitals come before small letters: B (0x42), Z (0x5A), a
  // (0x61). The link is left out of the listing.
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "Zeta", "alpha", "empty.txt"}));

  // For stat a missing entry is a normal answer, null, where reading or listing it would be an
  // error.
  EXPECT_EQ(op("folder_stat", "nothing").text, "null");
  auto self = Json::parse(op("folder_stat", "").text);
  // The empty path means the granted folder, which answers with its own name and, being a folder,
  // size 0.
  EXPECT_EQ(self["name"], "AI");
  EXPECT_EQ(self["kind"], "directory");
  EXPECT_EQ(self["size"], 0);
  EXPECT_EQ(op("folder_read", "link").text, "NotAllowedError: \u201Elink\u201D prowadzi przez dowiązanie poza folder");
}

TEST_F(FolderFiles, MakeCreateRemoveThroughTheChannel) {
  EXPECT_EQ(op("folder_mkdir", "notes").text, "null");
  // Only the last name is made; a missing parent is an error and is not created on the way.
  EXPECT_EQ(op("folder_mkdir", "a/b").text, "NotFoundError: nie ma: a/b");
  auto created = Json::parse(op("folder_create_file", "notes/n.md").text);
  EXPECT_EQ(created["name"], "n.md");
  EXPECT_EQ(created["size"], 0);
  EXPECT_EQ(op("folder_remove", "notes", {{"recursive", false}}).text,
            "InvalidModificationError: folder \u201Enotes\u201D nie jest pusty");
  // The flag has no default: leaving it out is refused and removes nothing, so the folder is still
  // there for the next call.
  EXPECT_EQ(op("folder_remove", "notes").text,
            "invalid args `recursive` for command `folder_remove`: missing required key recursive");
  EXPECT_EQ(op("folder_remove", "notes", {{"recursive", true}}).text, "null");
  EXPECT_FALSE(f.tree.exists("work/AI/notes"));
  // The granted folder itself is refused even with recursive set.
  EXPECT_EQ(op("folder_remove", "", {{"recursive", true}}).text,
            "NotAllowedError: nie usuwam całego wskazanego folderu");
  EXPECT_EQ(op("folder_list", "gone").text, "NotFoundError: nie ma: gone");
}

TEST_F(FolderFiles, RootThatIsGoneOrAFile) {
  // The id remains known to the application after its folder is gone, so the error speaks of the
  // folder and not of an unknown id.
  fs::remove_all(f.tree.at("work/AI"));
  EXPECT_EQ(op("folder_list", "").text, "NotFoundError: nie ma: wskazany folder");
  // The same path now exists but is a file, which gives a different text from a missing one.
  f.tree.file("work/AI", "x");
  EXPECT_EQ(op("folder_stat", "a").text, "NotFoundError: wskazany folder nie jest folderem");
}

// The one-call change: the new content's version, the checked swap with the
// displaced file kept (unless it equals the newest version), the folders
// made, the versions pruned, and nothing done for stale ids or a held lock.
TEST_F(FolderFiles, CommitWritesTheVersionThenTheFileInOneCall) {
  const std::string versions = ".vantel/wersje/n/a.md";
  // Sends one commit for n/a.md, with at most three versions to be kept. A success comes back as
  // the parsed object and an error as a JSON string holding its text, so is_object tells them
  // apart.
  auto commit = [&](const std::string& body, const std::string& expect, const std::string& keep_id,
                    const std::string& version, vantel::ipc::Headers extra = {}) {
    vantel::ipc::Headers h = {{"x-vantel-root", id},         {"x-vantel-path", "n%2Fa.md"},
                              {"x-vantel-expect", expect},   {"x-vantel-versions", ".vantel%2Fwersje%2Fn%2Fa.md"},
                              {"x-vantel-keep-id", keep_id}, {"x-vantel-version", version},
                              {"x-vantel-prune", "3"}};
    for (auto& kv : extra) h.push_back(kv);
    auto r = f.raw("folder_commit", body, h);
    return r.kind == Kind::json ? Json::parse(r.text) : Json(r.text);
  };
  // The directory is read in no fixed order, hence the sort; ids padded with zeros to one width
  // then stand from oldest to newest. The versions folder must exist, or the iterator throws.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(f.tree.at("work/AI/" + versions)))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  // A new file in a folder that is not there yet: made with `parents`.
  Json j = commit("v1", "*", "000000001-000000", "000000002-000000");
  EXPECT_EQ(j.dump(), "\"NotFoundError: nie ma: folder nadrzędny\"") << j.dump();
  EXPECT_FALSE(f.tree.exists("work/AI/" + versions + "/0000000002-000000")) << "a version left without its file";
  // The same two ids are accepted again, because the refused attempt stored no version under them.
  j = commit("v1", "*", "000000001-000000", "000000002-000000", {{"x-vantel-parents", "1"}});
  ASSERT_TRUE(j.is_object()) << j.dump();
  EXPECT_TRUE(j["conflict"].is_null());
  EXPECT_EQ(j["entry"]["size"], 2);
  EXPECT_EQ(in("n/a.md"), "v1");
  // Nothing was displaced, so the id meant for the old content, 1, stays unused and only the new
  // content is stored, under 2.
  EXPECT_EQ(names(), std::vector<std::string>{"000000002-000000"});

  // Ids not above the newest: refused, nothing touched.
  j = commit("v2", "\"cba06b5736faf67e54b0\"", "000000002-000000", "000000003-000000");
  // Being equal is already too low: the keep id 2 equals the newest version 2, although the
  // version id 3 is above it.
  EXPECT_EQ(j["stale"], true);
  EXPECT_EQ(j["newest"], "000000002-000000");
  EXPECT_EQ(in("n/a.md"), "v1");

  // A tag that does not match: a conflict, the file as it was, no version.
  j = commit("v2", "\"00000000000000000000\"", "000000003-000000", "000000004-000000");
  EXPECT_EQ(j["conflict"], "changed");
  EXPECT_EQ(in("n/a.md"), "v1");
  EXPECT_EQ(names(), std::vector<std::string>{"000000002-000000"});

  // The displaced "v1" equals the newest version: not kept twice.
  auto tag_of = [](std::string_view text) {
    return vantel::files::content_tag({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };
  const std::string v1_tag = tag_of("v1");
  j = commit("v2", v1_tag, "000000003-000000", "000000004-000000");
  EXPECT_TRUE(j["conflict"].is_null()) << j.dump();
  EXPECT_EQ(j["kept"], false);
  // The answer names the version that already holds the displaced text, 2, and id 3 is left
  // unused.
  EXPECT_EQ(j["kept_version"], "000000002-000000");
  EXPECT_EQ(in("n/a.md"), "v2");
  EXPECT_EQ(names(), (std::vector<std::string>{"000000002-000000", "000000004-000000"}));

  // An outside save meanwhile is kept as the version before; pruned to three.
  f.tree.file("work/AI/n/a.md", "z edytora");
  // The tag is of the outside text, as if the page had read the file again; with the tag of "v2"
  // this would be a conflict.
  const std::string outside_tag = tag_of("z edytora");
  j = commit("v3", outside_tag, "000000005-000000", "000000006-000000");
  EXPECT_EQ(j["kept"], true);
  EXPECT_EQ(in("n/a.md"), "v3");
  // Versions 2, 4, 5 and 6 would make four, so the oldest, 2, is removed.
  EXPECT_EQ(names(), (std::vector<std::string>{"000000004-000000", "000000005-000000", "000000006-000000"}));
  EXPECT_EQ(in(versions + "/000000005-000000"), "z edytora");

  // The file's lock held by another page or copy: busy, nothing done.
  auto held = vantel::files::try_folder_lock(f.tree.at("work/AI").string(), "plik:n/a.md");
  ASSERT_TRUE(held && *held);
  // The header decodes to "plik:n/a.md", the very name locked above. The condition "*" would fail
  // on an existing file, but the lock is answered first.
  j = commit("v4", "*", "000000007-000000", "000000008-000000", {{"x-vantel-lock", "plik%3An%2Fa.md"}});
  EXPECT_EQ(j["busy"], true);
  EXPECT_EQ(in("n/a.md"), "v3");

  // Bad descriptions.
  EXPECT_EQ(commit("x", "*", "000000009-000000", "000000008-000000").get<std::string>(), "TypeError: zły opis wersji");
  // The first of these puts the keep id 9 above the version id 8, though displaced content must
  // come before what replaced it. The second is no id at all but a path that climbs out of the
  // versions folder.
  EXPECT_EQ(commit("x", "*", "../x", "000000009-000000").get<std::string>(), "TypeError: zły opis wersji");
}

TEST_F(FolderFiles, ReplaceAnswersWithTheConflictAndWhatWasKept) {
  f.tree.file("work/AI/a.md", "old");
  f.tree.dir("work/AI/.vantel/wersje/a.md");
  auto replace = [&](const std::string& body, vantel::ipc::Headers extra) {
    vantel::ipc::Headers h = {{"x-vantel-root", id}, {"x-vantel-path", "a.md"}};
    for (auto& kv : extra) h.push_back(kv);
    return f.raw("folder_replace", body, h);
  };
  const std::string keep = ".vantel%2Fwersje%2Fa.md%2F0000000001-abcdef";
  // The tag of "old" as the page computes it: SHA-256, first 20 hex digits.
  const std::string old_tag = "\"cba06b5736faf67e54b0\"";
  auto r = replace("new", {{"x-vantel-expect", "\"00000000000000000000\""}, {"x-vantel-keep", keep}});
  // A conflict is an ordinary JSON answer, not an error: the call worked, and it reports what
  // stands in the file.
  ASSERT_EQ(r.kind, Kind::json) << r.text;
  Json j = Json::parse(r.text);
  EXPECT_EQ(j["conflict"], "changed");
  // "old" and "new" are both 3 bytes long, so the size cannot show which one is there; the read
  // below does.
  EXPECT_EQ(j["entry"]["size"], 3);
  // The tag of the current content comes with the conflict, and the next call succeeds by sending
  // that same tag.
  EXPECT_EQ(j["displaced_tag"], old_tag);
  EXPECT_EQ(in("a.md"), "old");

  r = replace("new", {{"x-vantel-expect", old_tag}, {"x-vantel-keep", keep}});
  j = Json::parse(r.text);
  EXPECT_TRUE(j["conflict"].is_null()) << r.text;
  EXPECT_EQ(j["kept"], true);
  EXPECT_EQ(in("a.md"), "new");
  EXPECT_EQ(in(".vantel/wersje/a.md/0000000001-abcdef"), "old");

  EXPECT_EQ(replace("x", {{"x-vantel-expect", "old"}, {"x-vantel-keep", keep}}).text, "TypeError: zły warunek zapisu");
  // With neither a condition nor a place to keep the old text, the call is refused, since the
  // displaced content would be lost.
  EXPECT_EQ(replace("x", {}).text, "TypeError: brak miejsca na poprzednią treść");
  EXPECT_EQ(replace("x", {{"x-vantel-keep", "%zz"}}).text, "TypeError: zła ścieżka");
  // "*" asks for the file to be absent. Nothing can be displaced then, so no keep path is needed,
  // and an existing file is a conflict.
  EXPECT_EQ(Json::parse(replace("x", {{"x-vantel-expect", "*"}}).text)["conflict"], "exists");
  // None of the four refused calls above changed the file.
  EXPECT_EQ(in("a.md"), "new");
}
