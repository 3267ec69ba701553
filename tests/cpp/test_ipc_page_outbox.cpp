#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ipc/page_outbox.h"
#include "util/json.h"

using namespace vantel;
using namespace vantel::ipc;
using namespace std::chrono_literals;

TEST(PageOutbox, QueuesOnlyForOpenPagesAndTellsWhenADeliveryIsDue) {
  PageOutbox box;
  EXPECT_EQ(box.push("a", "1"), PageOutbox::Push::gone);
  box.open("a");
  EXPECT_EQ(box.push("a", "1"), PageOutbox::Push::first);
  EXPECT_EQ(box.push("a", "2"), PageOutbox::Push::more);
  box.open("a");  // opening again keeps what waits
  EXPECT_EQ(box.take("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(box.push("a", "3"), PageOutbox::Push::first);  // due again after a take
  box.close("a");
  EXPECT_EQ(box.push("a", "4"), PageOutbox::Push::gone);
  EXPECT_TRUE(box.take("a").empty());
  // A page that has gone stays gone, whatever comes from it late.
  EXPECT_FALSE(box.open("a"));
  EXPECT_EQ(box.push("a", "5"), PageOutbox::Push::gone);
}

TEST(PageOutbox, BroadcastReachesEveryOpenPageAndNamesThoseDue) {
  PageOutbox box;
  box.open("a");
  box.open("b");
  box.push("a", "x");
  auto due = box.push_all("e");
  EXPECT_EQ(due, std::vector<std::string>{"b"});
  EXPECT_EQ(box.take("a"), (std::vector<std::string>{"x", "e"}));
  EXPECT_EQ(box.take("b"), std::vector<std::string>{"e"});
}

TEST(PageOutbox, WaitTakeWakesOnPushAndOnClose) {
  PageOutbox box;
  box.open("a");
  auto got = std::async(std::launch::async, [&] { return box.wait_take("a", 10s); });
  std::this_thread::sleep_for(20ms);
  box.push("a", "m");
  EXPECT_EQ(got.get(), std::vector<std::string>{"m"});

  auto closed = std::async(std::launch::async, [&] { return box.wait_take("a", 10s); });
  std::this_thread::sleep_for(20ms);
  auto t0 = std::chrono::steady_clock::now();
  box.close("a");
  EXPECT_TRUE(closed.get().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(box.wait_take("a", 1ms).empty());
}

TEST(PageOutbox, ItemsAndBatchesAreJson) {
  std::vector<std::string> items = {channel_item(7, 41, R"({"kind":"chunk","b64":"AA=="})"), channel_item(7, 42, ""),
                                    event_item("net-\"status\"", R"({"online":false})"), event_item("e", "")};
  Json batch = Json::parse(batch_text(items));
  EXPECT_EQ(batch, Json::parse(R"([{"c":7,"i":41,"m":{"kind":"chunk","b64":"AA=="}},{"c":7,"i":42,"m":null},
                                   {"e":"net-\"status\"","p":{"online":false}},{"e":"e","p":null}])"));
  EXPECT_EQ(batch_text({}), "[]");
}

TEST(PageOutbox, ThePageWatcherHearsEachOpenPageThatCloses) {
  PageOutbox box;
  std::vector<std::string> gone;
  box.on_close([&](const std::string& page) {
    gone.push_back(page);
    EXPECT_FALSE(box.is_open(page));  // told after the page is closed, outside the lock
  });
  box.open("a");
  box.open("b");
  box.close("a");
  box.close("a");        // closed already
  box.close("unknown");  // never open
  EXPECT_EQ(gone, std::vector<std::string>{"a"});
}

TEST(PageOutbox, TakesABacklogInSlicesInOrder) {
  PageOutbox box;
  box.open("a");
  for (std::string item : {"aaaa", "bbbb", "cccccccccc", "dd"}) box.push("a", item);
  bool more = false;
  EXPECT_EQ(box.take_some("a", 9, more), (std::vector<std::string>{"aaaa", "bbbb"}));
  EXPECT_TRUE(more);
  EXPECT_EQ(box.push("a", "e"), PageOutbox::Push::more);  // the taker schedules the rest
  // An item larger than a slice still goes, alone.
  EXPECT_EQ(box.take_some("a", 9, more), std::vector<std::string>{"cccccccccc"});
  EXPECT_TRUE(more);
  EXPECT_EQ(box.take_some("a", 9, more), (std::vector<std::string>{"dd", "e"}));
  EXPECT_FALSE(more);
  EXPECT_EQ(box.push("a", "f"), PageOutbox::Push::first);
}

TEST(PageOutbox, APageThatStopsTakingHitsItsByteLimitAndKeepsWhatWasQueued) {
  PageOutbox box(10000);
  box.open("slow");
  box.open("other");
  const std::string piece(4500, 'p');  // a body piece: larger than a small item
  EXPECT_EQ(box.push("slow", piece), PageOutbox::Push::first);
  EXPECT_EQ(box.push("slow", piece), PageOutbox::Push::more);
  EXPECT_EQ(box.push("slow", piece), PageOutbox::Push::full);  // 13,500 > 10,000
  // A small item (a stream's end or break) still goes in past the limit,
  // within the reserve, so the page can hear that its stream broke off.
  EXPECT_EQ(box.push("slow", "cut"), PageOutbox::Push::more);
  std::string beyond(PageOutbox::kSmallItem, 's');
  std::size_t small_taken = 0;
  while (box.push("slow", beyond) == PageOutbox::Push::more) ++small_taken;
  EXPECT_EQ(small_taken, (10000 + PageOutbox::kSmallReserve - 9003) / PageOutbox::kSmallItem);
  // Broadcasts skip the full page only; the other page is untouched.
  const std::string big_event(5000, 'e');
  EXPECT_EQ(box.push_all(big_event), std::vector<std::string>{"other"});
  EXPECT_EQ(box.take("other"), std::vector<std::string>{big_event});

  bool more = false;
  auto first = box.take_some("slow", 9000, more);
  EXPECT_EQ(first, (std::vector<std::string>{piece, piece}));
  EXPECT_TRUE(more);
  // Room comes back only below the limit (the small items still fill it);
  // nothing queued was lost or reordered.
  EXPECT_EQ(box.push("slow", piece), PageOutbox::Push::full);
  auto rest = box.take("slow");
  ASSERT_EQ(rest.size(), 1 + small_taken);
  EXPECT_EQ(rest.front(), "cut");
  EXPECT_EQ(rest.back(), beyond);
  EXPECT_EQ(box.push("slow", piece), PageOutbox::Push::first);
}
