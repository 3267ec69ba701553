/*
 * Sends the folder commands through a FolderApp and compares their answers, mostly word for word,
 * with the rows of the folder_roots table behind them. A test plans what the folder dialog will
 * answer, calls folder_pick directly or through grant, and passes the id it gets to the other
 * commands as root. The dialog's answer has to be set before the pick that uses it. Between calls
 * the tests change the disk or the table directly, so a later answer shows whether a command looks
 * at the present state or relies on what was granted.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "folder_app.h"

namespace fs = std::filesystem;
using vantel::Json;
using Kind = vantel::ipc::Response::Kind;

namespace {

const std::string kTooBig =
    "NotAllowedError: Ten folder jest za duży albo systemowy. Wskaż swój folder AI albo nowy, pusty folder.";

struct Registry : ::testing::Test {
  FolderApp f;
  void SetUp() override { ASSERT_TRUE(f.app.state) << "database did not open"; }
  // Stays -1 when the query cannot be prepared or gives no row, so a missing table is never
  // mistaken for an empty one.
  int rows() {
    int n = -1;
    f.app.state->db.with([&](vantel::db::Connection& c) {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(c.get(), "SELECT count(*) FROM folder_roots", -1, &s, nullptr);
      if (sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int(s, 0);
      sqlite3_finalize(s);
    });
    return n;
  }
  // The result of the statement is dropped: a mistyped one shows up only in the expectations that
  // follow it.
  void sql(const char* text) {
    f.app.state->db.with([&](vantel::db::Connection& c) { sqlite3_exec(c.get(), text, nullptr, nullptr, nullptr); });
  }
};

}  // namespace

TEST_F(Registry, PickRegistersOnceAndRefreshesTheName) {
  f.tree.dir("home/ala/Documents/AI");
  f.tree.link("ai-link", f.tree.at("home/ala/Documents/AI"));
  f.answer_pick(std::optional<fs::path>{f.tree.at("home/ala/Documents/AI")});
  auto first = f.json("folder_pick", Json::object());
  ASSERT_EQ(first.kind, Kind::json) << first.text;
  Json picked = Json::parse(first.text);
  std::string id = picked["id"];
  // 12 + 1 + 3 + 1 + 15 = 32 characters: a version 4 UUID without its dashes, with the version
  // digit in 13th place and the variant digit in 17th.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id;
  // Comparing the whole text also proves that nothing else, such as the folder's path, is sent to
  // the page.
  EXPECT_EQ(first.text, R"({"id":")" + id + R"(","name":"AI"})");

  // Spoils the stored name, so that a second pick which found the row but left it as it was could
  // not pass for a refresh.
  sql("UPDATE folder_roots SET name = 'stale'");
  // Through a link: the canonical path is what counts.
  EXPECT_EQ(f.grant(f.tree.at("ai-link")), id);
  EXPECT_EQ(rows(), 1);
  auto status = f.json("folder_root", {{"root", id}});
  EXPECT_EQ(status.text, R"({"known":true,"exists":true,"name":"AI"})");

  f.tree.dir("home/ala/Documents/Other");
  std::string other = f.grant(f.tree.at("home/ala/Documents/Other"));
  EXPECT_EQ(other.size(), 32u);
  EXPECT_NE(other, id);
  EXPECT_EQ(rows(), 2);
}

TEST_F(Registry, PickAnswersOtherThanAFolder) {
  // An empty optional is a dialog closed without a choice, which is a valid answer (null). A
  // failed result, further down, is an error, and its own text is not passed on.
  f.answer_pick(std::optional<fs::path>{});
  auto cancelled = f.json("folder_pick", Json::object());
  EXPECT_EQ(cancelled.kind, Kind::json);
  EXPECT_EQ(cancelled.text, "null");

  f.answer_pick(vantel::fail("dialog gone"));
  auto closed = f.json("folder_pick", Json::object());
  EXPECT_EQ(closed.kind, Kind::error);
  EXPECT_EQ(closed.text, "AbortError: okno wyboru zamknięte");

  // The application's own folders, wherever the desktop keeps them.
  f.app.settings.app_id = "app.id";
  f.app.platform.local_data_dir = f.tree.at("xdg-data");
  f.app.platform.roaming_data_dir = f.tree.at("xdg-config");
  f.tree.dir("xdg-data/app.id/local-storage");
  f.tree.dir("xdg-config/app.id");
  // The refusal works in both directions: a folder inside the application's data is refused, and
  // so is xdg-data, which merely contains it. The missing folder's answer does not repeat its
  // path.
  struct Case {
    fs::path picked;
    std::string want;
  } refused[] = {
      {f.tree.at("xdg-data/app.id/local-storage"), kTooBig},
      {f.tree.at("xdg-data"), kTooBig},
      {f.tree.at("xdg-config/app.id"), kTooBig},
      {f.tree.at("home/ala"), kTooBig},
      {f.tree.at("home"), kTooBig},
      {"/usr/share", kTooBig},
      {"/", kTooBig},
      {f.tree.at("missing"), "NotFoundError: nie ma: wskazany folder"},
  };
  for (const auto& c : refused) {
    f.answer_pick(std::optional<fs::path>{c.picked});
    auto r = f.json("folder_pick", Json::object());
    EXPECT_EQ(r.kind, Kind::error) << c.picked;
    EXPECT_EQ(r.text, c.want) << c.picked;
  }
  // The byte 0xff never occurs in valid UTF-8, so this name could not be sent to the page as JSON
  // text.
  f.tree.dir("bad\xff-name");
  f.answer_pick(std::optional<fs::path>{f.tree.at("bad\xff-name")});
  EXPECT_EQ(f.json("folder_pick", Json::object()).text,
            "TypeError: nazwa folderu ma znaki, których aplikacja nie obsługuje");
  // Covers every pick above: neither a cancelled nor a refused one may leave a row behind.
  EXPECT_EQ(rows(), 0);
}

TEST_F(Registry, RootStatus) {
  // An id without a row is an ordinary answer here, not an error as it is for the commands that
  // touch files.
  EXPECT_EQ(f.json("folder_root", {{"root", "0123456789abcdef0123456789abcdef"}}).text,
            R"({"known":false,"exists":false,"name":null})");
  f.tree.dir("work/AI");
  std::string id = f.grant(f.tree.at("work/AI"));
  ASSERT_FALSE(id.empty());
  // The row outlives the folder: known and name still come back, and only exists turns false.
  fs::remove(f.tree.at("work/AI"));
  EXPECT_EQ(f.json("folder_root", {{"root", id}}).text, R"({"known":true,"exists":false,"name":"AI"})");
  f.tree.file("work/AI", "now a file");
  EXPECT_EQ(f.json("folder_root", {{"root", id}}).text, R"({"known":true,"exists":false,"name":"AI"})");
  // A link put in its place is not the folder that was granted: it counts
  // as gone, and no command follows it.
  fs::remove(f.tree.at("work/AI"));
  f.tree.file("work/elsewhere/secret.txt", "x");
  f.tree.link("work/AI", f.tree.at("work/elsewhere"));
  EXPECT_EQ(f.json("folder_root", {{"root", id}}).text, R"({"known":true,"exists":false,"name":"AI"})");
  // folder_list gets the folder itself, folder_read a file that really exists behind the link, so
  // following the link would succeed and show up as a different answer.
  for (const char* cmd : {"folder_list", "folder_read"})
    EXPECT_EQ(f.json(cmd, {{"root", id}, {"path", cmd == std::string("folder_list") ? "" : "secret.txt"}}).text,
              "NotAllowedError: wskazany folder prowadzi teraz przez dowiązanie, wskaż go ponownie")
        << cmd;
  auto missing_arg = f.json("folder_root", Json::object());
  EXPECT_EQ(missing_arg.text, "invalid args `root` for command `folder_root`: missing required key root");
}

TEST_F(Registry, UnknownRootIsRefusedBeforeTheDisk) {
  for (const char* cmd : {"folder_list", "folder_stat", "folder_read", "folder_mkdir", "folder_create_file"}) {
    auto r = f.json(cmd, {{"root", "ffffffffffffffffffffffffffffffff"}, {"path", "x"}});
    EXPECT_EQ(r.text, "NotFoundError: aplikacja nie zna tego folderu, wskaż go ponownie") << cmd;
  }
  // folder_write takes its root and path from headers, because its body is the file's content, so
  // it needs a check of its own. An id of the wrong length gets the same answer as an unknown one.
  auto w = f.raw("folder_write", "x", {{"x-vantel-root", "nope"}, {"x-vantel-path", "x"}});
  EXPECT_EQ(w.text, "NotFoundError: aplikacja nie zna tego folderu, wskaż go ponownie");
}

TEST_F(Registry, DatabaseFailuresAreReported) {
  f.tree.dir("work/AI");
  // Granted while the table still exists, so the errors below come from the database and not from
  // an unknown id.
  std::string id = f.grant(f.tree.at("work/AI"));
  sql("DROP TABLE folder_roots");
  auto r = f.json("folder_list", {{"root", id}, {"path", ""}});
  EXPECT_EQ(r.text, "NotReadableError: baza aplikacji: no such table: folder_roots");
  f.answer_pick(std::optional<fs::path>{f.tree.at("work/AI")});
  EXPECT_EQ(f.json("folder_pick", Json::object()).text,
            "NotReadableError: baza aplikacji: no such table: folder_roots");

  // A holder that failed leaves the lock unusable.
  try {
    f.app.state->db.with([](vantel::db::Connection&) -> int { throw std::runtime_error("x"); });
  } catch (const std::exception&) {}
  // Only the start is compared, since the rest is the wording of the failed lock.
  auto locked = f.json("folder_root", {{"root", id}});
  EXPECT_EQ(locked.text.rfind("NotReadableError: baza aplikacji: ", 0), 0u) << locked.text;
}

TEST_F(Registry, OpenDialogDoesNotHoldUpOtherCommands) {
  std::promise<void> release;
  auto released = release.get_future().share();
  f.tree.dir("work/AI");
  // Holds the pick open until release is set. The shared future is captured by value, so the
  // closure keeps its own handle to it.
  f.app.platform.pick_folder = [&, released]() -> vantel::Result<std::optional<fs::path>> {
    released.wait();
    return std::optional<fs::path>{f.tree.at("work/AI")};
  };
  std::promise<vantel::ipc::Response> picked;
  vantel::ipc::Call c;
  c.command = "folder_pick";
  c.key = FolderApp::kKey;
  c.origin = "vantel://localhost";
  c.window = "main";
  // Dispatched by hand because f.json hands back the answer and so has to wait for it. If the pick
  // blocked this thread or the other commands, the test would hang here or at the next call, as
  // release is set only afterwards.
  f.app.dispatcher->dispatch(std::move(c), [&](vantel::ipc::Response r) { picked.set_value(std::move(r)); });
  // Answered while the dialog is still open.
  EXPECT_EQ(f.json("folder_root", {{"root", "x"}}).text, R"({"known":false,"exists":false,"name":null})");
  release.set_value();
  // Waits for the callback, which refers to picked on this stack. The check before it is an
  // EXPECT, as an early return would destroy the promise while the pick is still pending.
  auto r = picked.get_future().get();
  EXPECT_EQ(r.kind, Kind::json) << r.text;
}
