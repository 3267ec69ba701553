/*
 * Checks how a page's command call is admitted, decoded, run and answered, and how channel
 * messages are numbered on the way back. Most tests build a valid call, change what they are
 * about, and pass it through a dispatcher with a few small commands registered beforehand; a
 * promise turns the callback answer into something the test can wait for. Channel messages end in
 * a recording host, which keeps them by channel and can play a page that has gone. The concurrency
 * tests hold commands on a condition variable to show what may run side by side and what has to
 * queue.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "ipc/dispatcher.h"

using namespace vantel;
using namespace vantel::ipc;

namespace {

// Stands in for the window side: deliver files each message under its channel with its index.
// Channels may send from several threads, so deliver locks; the tests read the map without the
// lock once the sending threads are joined.
struct RecordingHost : HostPort {
  std::mutex m;
  std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, std::string>>> messages;
  // Pages for which deliver reports failure and records nothing.
  std::set<std::string> gone;
  bool deliver(const std::string& page, std::uint32_t channel, std::uint64_t index, std::string json) override {
    std::lock_guard lock(m);
    if (gone.count(page)) return false;
    messages[channel].emplace_back(index, std::move(json));
    return true;
  }
  void emit(std::string_view, std::string) override {}
};

const std::string kKey = "00112233445566778899aabbccddeeff";

// Key, origin and window match the dispatchers built in these tests, so the call is admitted
// unless a test changes one of them.
Call call(std::string command, std::string json_args) {
  Call c;
  c.command = std::move(command);
  c.key = kKey;
  c.origin = "vantel://localhost";
  c.window = "main";
  c.page = "p1";
  c.body.assign(json_args.begin(), json_args.end());
  return c;
}

// Turns the callback interface into a blocking call. The callback refers to the local promise, so
// run has to stay in f.get() until the answer is there; a command that never answers would hang
// the test.
Response run(Dispatcher& d, Call c) {
  std::promise<Response> p;
  auto f = p.get_future();
  d.dispatch(std::move(c), [&](Response r) { p.set_value(std::move(r)); });
  return f.get();
}

struct DispatcherTest : ::testing::Test {
  RecordingHost host;
  // The dispatcher keeps a pointer to host, so host is declared first and destroyed last. Bodies
  // may have up to 1024 bytes here.
  Dispatcher d{kKey, DispatcherConfig{{"vantel://localhost"}, {"main"}, 1024, 4}, &host};
  // Counts the runs of echo, so a test can tell a refused call from one that ran and then failed.
  int ran = 0;
  void SetUp() override {
    d.add(sync_command("echo", [this](Invocation& inv) -> Outcome {
      ++ran;
      return Value{inv.args};
    }));
    // Arguments are decoded in order and the first failure ends the command, so the error names
    // streamId before token and token before recursive.
    d.add(async_command("typed", [](Invocation& inv) -> Outcome {
      auto id = arg_u32(inv, "streamId");
      if (!id) return fail(id.error());
      auto name = arg_optional_string(inv, "token");
      if (!name) return fail(name.error());
      auto flag = arg_bool(inv, "recursive");
      if (!flag) return fail(flag.error());
      return Value{Json{{"id", *id}, {"token", name->value_or("<none>")}}};
    }));
    // Returns the raw body with the first character of a header added, so one answer shows that
    // both reached the command.
    d.add(async_command("bytes", [](Invocation& inv) -> Outcome {
      Bytes out = inv.body;
      out.push_back(static_cast<std::uint8_t>(inv.header("x-extra").value_or("?")[0]));
      return Value{out};
    }));
    d.add(sync_command("throws", [](Invocation&) -> Outcome { throw std::runtime_error("boom"); }));
  }
};

}  // namespace

TEST_F(DispatcherTest, RefusesWithoutRunningAnyCommand) {
  struct Case {
    const char* what;
    std::function<void(Call&)> spoil;
    Response::Kind kind;
  };
  // Each row spoils one field of a valid call, so the refusal can only come from that field. The
  // key rows cover an empty key, one of equal length with a different first character, and the
  // right key with one character more: a matching prefix is not enough.
  std::vector<Case> cases = {
      {"no key", [](Call& c) { c.key.clear(); }, Response::Kind::refused},
      {"other key", [](Call& c) { c.key[0] = '1'; }, Response::Kind::refused},
      {"longer key", [](Call& c) { c.key += "0"; }, Response::Kind::refused},
      {"foreign origin", [](Call& c) { c.origin = "https://evil.example"; }, Response::Kind::refused},
      {"other window", [](Call& c) { c.window = "popup"; }, Response::Kind::refused},
      {"unknown command", [](Call& c) { c.command = "nope"; }, Response::Kind::unknown_command},
  };
  for (auto& c : cases) {
    Call k = call("echo", "{}");
    c.spoil(k);
    Response r = run(d, std::move(k));
    EXPECT_EQ(r.kind, c.kind) << c.what;
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_GE(r.status(), 400) << c.what;
  }
  EXPECT_EQ(ran, 0);
  // The same call unspoiled runs, which shows that the count of 0 above came from the refusals and
  // not from a broken echo.
  EXPECT_EQ(run(d, call("echo", "{}")).status(), 200);
  EXPECT_EQ(ran, 1);
}

TEST_F(DispatcherTest, InvalidArgumentsNameTheArgumentCommandAndReason) {
  struct Case {
    const char* args;
    const char* text;
  };
  // 4294967296 is 2^32, one past the largest u32; 4294967295 is accepted further down. In the row
  // with only streamId the missing token is no error, so decoding goes on and stops at recursive.
  // An array and a cut-off text get the same message, without an argument name.
  for (Case c : {
           Case{R"({})", "invalid args `streamId` for command `typed`: missing required key streamId"},
           Case{R"({"streamId":null})", "invalid args `streamId` for command `typed`: missing required key streamId"},
           Case{R"({"streamId":"7"})",
                "invalid args `streamId` for command `typed`: invalid type: string, expected u32"},
           Case{R"({"streamId":-1})",
                "invalid args `streamId` for command `typed`: invalid type: integer `-1`, expected u32"},
           Case{R"({"streamId":4294967296})",
                "invalid args `streamId` for command `typed`: invalid type: integer `4294967296`, expected u32"},
           Case{R"({"streamId":1.5})",
                "invalid args `streamId` for command `typed`: invalid type: floating point `1.5`, expected u32"},
           Case{R"({"streamId":1,"token":5,"recursive":true})",
                "invalid args `token` for command `typed`: invalid type: integer `5`, expected a string"},
           Case{R"({"streamId":1})", "invalid args `recursive` for command `typed`: missing required key recursive"},
           Case{R"([1,2])", "invalid args for command `typed`: the arguments are not a JSON object"},
           Case{R"({"streamId":)", "invalid args for command `typed`: the arguments are not a JSON object"},
       }) {
    Response r = run(d, call("typed", c.args));
    EXPECT_EQ(r.kind, Response::Kind::error) << c.args;
    EXPECT_EQ(r.text, c.text) << c.args;
  }
  // Missing and null mean the same for an optional argument.
  EXPECT_EQ(run(d, call("typed", R"({"streamId":4294967295,"recursive":false})")).text,
            R"({"id":4294967295,"token":"<none>"})");
  EXPECT_EQ(run(d, call("typed", R"({"streamId":0,"token":null,"recursive":false})")).text,
            R"({"id":0,"token":"<none>"})");
  // No body at all is an empty argument object.
  EXPECT_EQ(run(d, call("echo", "")).text, "{}");
}

TEST_F(DispatcherTest, RawBodiesHeadersAndLimits) {
  Call c = call("bytes", "");
  c.raw = true;
  // The bytes 0 and 255 could not stand in JSON text, so they come back intact only if a raw body
  // skips the parser.
  c.body = {0, 255, 10};
  c.headers = {{"x-extra", "Z"}};
  Response r = run(d, c);
  ASSERT_EQ(r.kind, Response::Kind::bytes);
  EXPECT_EQ(r.bytes, (Bytes{0, 255, 10, 'Z'}));

  // One byte over the limit of 1024.
  Call big = call("bytes", std::string(1025, ' '));
  big.raw = true;
  Response refused = run(d, big);
  EXPECT_EQ(refused.kind, Response::Kind::error);
  // A match found at position 0 means the text starts with these words; what follows them is left
  // open.
  EXPECT_EQ(refused.text.rfind("invalid args", 0), 0u) << refused.text;
}

// What a page may send as JSON arguments: bounded in depth and in the
// number of values before any parsing, large texts only for commands that
// run on the worker pool, and the announced length judged before a body is read.
TEST(Dispatcher, ArgumentsOverTheirLimitsAreRefusedBeforeTheyAreParsed) {
  RecordingHost host;
  // The body limit of 64 MiB lies above all the texts below, so the depth, count and
  // calling-thread limits are what refuse them.
  Dispatcher d{kKey, DispatcherConfig{{"vantel://localhost"}, {"main"}, 64u << 20, 2}, &host};
  // Both commands answer with the number of top-level members, which is 1 for each accepted text
  // below.
  d.add(sync_command("echo", [](Invocation& inv) -> Outcome { return Value{Json(inv.args.size())}; }));
  d.add(async_command("work", [](Invocation& inv) -> Outcome { return Value{Json(inv.args.size())}; }));
  // The outer object is a level too: nested(255, "1") reaches exactly the 256 levels allowed.
  auto nested = [](std::size_t depth, const std::string& inside) {
    return R"({"a":)" + std::string(depth, '[') + inside + std::string(depth, ']') + "}";
  };
  // One 0 and then 2,000,000 more make 2,000,001 numbers, just over the limit.
  std::string many = R"({"a":[0)";
  for (int i = 0; i < 2'000'000; ++i) many += ",0";
  many += "]}";
  // In the bracket text an escaped quote comes first; a scan that took it for the end of the
  // string would count the 300 brackets after it as nesting. The size 1048584 is 1048576 digits
  // plus 8 characters of wrapping. The pool command takes a slightly longer text.
  struct Case {
    const char* what;
    std::string command, args, answer;
  } cases[] = {
      {"ten million brackets", "work", std::string(10'000'000, '['),
       "invalid args for command `work`: the arguments are nested deeper than 256 levels"},
      {"deep but within the limit", "work", nested(255, "1"), "1"},
      {"brackets inside a text are text", "work",
       R"({"a":"\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[)" + std::string(300, '[') + R"("})", "1"},
      {"millions of values", "work", many,
       "invalid args for command `work`: the arguments are more than 2000000 values"},
      {"over a mebibyte for a command on the calling thread", "echo", nested(1, std::string(1u << 20, '1')),
       "invalid args for command `echo`: the arguments are too large (1048584 bytes)"},
      {"a mebibyte for a command on the pool", "work", nested(1, '"' + std::string(1u << 20, 'x') + '"'), "1"},
  };
  for (const auto& c : cases) {
    Response r = run(d, call(c.command, c.args));
    EXPECT_EQ(r.text, c.answer) << c.what;
  }
  // An empty result means the size is accepted, and exactly 64 MiB still is.
  EXPECT_FALSE(d.refuse_body_size("work", 64u << 20));
  auto refused = d.refuse_body_size("work", std::uint64_t(1) << 40);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text, "invalid args for command `work`: the request body is too large (1099511627776 bytes)");
}

TEST_F(DispatcherTest, EscapingExceptionBecomesAnErrorText) {
  Response r = run(d, call("throws", "{}"));
  EXPECT_EQ(r.kind, Response::Kind::error);
  EXPECT_NE(r.text.find("boom"), std::string::npos);
  EXPECT_EQ(run(d, call("echo", "{}")).status(), 200);  // the dispatcher goes on
}

// Asynchronous commands run side by side: two calls that each wait for the
// other can only finish if they run concurrently.
TEST(Dispatcher, AsynchronousCommandsRunConcurrently) {
  RecordingHost host;
  Dispatcher d{kKey, DispatcherConfig{{"vantel://localhost"}, {"main"}, 1024, 4}, &host};
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  d.add(async_command("meet", [&](Invocation&) -> Outcome {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    // Waiting releases the mutex, so the second call can enter and raise the count. If the calls
    // ran one after the other, the first would give up after five seconds and answer false instead
    // of hanging.
    bool met = cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived == 2; });
    return Value{Json(met)};
  }));
  std::promise<Response> p1, p2;
  d.dispatch(call("meet", "{}"), [&](Response r) { p1.set_value(r); });
  d.dispatch(call("meet", "{}"), [&](Response r) { p2.set_value(r); });
  EXPECT_EQ(p1.get_future().get().text, "true");
  EXPECT_EQ(p2.get_future().get().text, "true");
}

// Messages sent from many threads are numbered without gaps or repeats, so
// the page can put them back in send order; a gone page makes send fail.
TEST(Channel, NumbersMessagesAcrossThreadsAndFailsForGonePage) {
  RecordingHost host;
  Channel ch(&host, "p1", 9);
  std::vector<std::thread> threads;
  // Eight threads with 500 sends each share one channel, giving 4000 messages.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) ASSERT_TRUE(ch.send(Json{{"n", i}}));
    });
  for (auto& t : threads) t.join();
  auto& got = host.messages[9];
  ASSERT_EQ(got.size(), 4000u);
  // With exactly 4000 messages, every index below 4000 and none seen twice, no number can be
  // missing. Arrival order is not checked, since threads may deliver out of turn.
  std::vector<bool> seen(4000);
  for (auto& [index, json] : got) {
    ASSERT_LT(index, 4000u);
    EXPECT_FALSE(seen[index]);
    seen[index] = true;
  }
  host.gone.insert("p1");
  EXPECT_FALSE(ch.send(Json("late")));
}

TEST(Channel, ChannelArgumentDecoding) {
  RecordingHost host;
  Invocation inv;
  inv.command = "aws_fetch";
  inv.host = &host;
  inv.page = "p2";
  // A channel reference is an object with a numeric __channel member. The page is taken from the
  // invocation, not from the arguments.
  inv.args = Json::parse(R"({"onEvent":{"__channel":3},"bad":{"x":1}})");
  auto ch = arg_channel(inv, "onEvent");
  ASSERT_TRUE(ch.ok());
  EXPECT_EQ(ch->id(), 3u);
  EXPECT_EQ(ch->page(), "p2");
  EXPECT_EQ(arg_channel(inv, "bad").error(),
            "invalid args `bad` for command `aws_fetch`: invalid type: map, expected a channel reference");
}

TEST(RunKey, SixteenRandomBytesAsHex) {
  auto a = make_run_key();
  auto b = make_run_key();
  ASSERT_TRUE(a.ok() && b.ok());
  // Two hex digits for each of the 16 bytes.
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

// The answer tells the page how many messages each of its channels carried,
// also for a command that answers later from another thread: the page keeps
// the channel until that many have arrived.
TEST_F(DispatcherTest, AnswerCountsTheMessagesOfEachChannel) {
  d.add(deferred_command("stream", [](Invocation& inv, Respond respond) {
    auto a = arg_channel(inv, "a");
    auto b = arg_channel(inv, "b");
    if (!a || !b) return respond(fail("no channel"));
    // The thread outlives this handler, so it takes copies of both channels and of respond and
    // leaves inv, which is only a reference, alone.
    std::thread([a = *a, b = *b, respond] {
      for (int k = 0; k < 3; ++k) a.send(Json{{"k", k}});
      b.send_at(4, "{}");  // numbered by the sender: counts up to its index
      respond(Value{Json()});
    }).detach();
  }));
  Response r = run(d, call("stream", R"({"a":{"__channel":7},"b":{"__channel":9}})"));
  ASSERT_TRUE(r.ok()) << r.text;
  using Counts = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
  // Channel 7 sent indexes 0 to 2, which counts as 3. Channel 9 sent a single message at index 4,
  // which counts as 5, the highest index plus one.
  EXPECT_EQ(r.sent, (Counts{{7, 3}, {9, 5}}));
  EXPECT_EQ(sent_header_value(r), "7=3,9=5");
  EXPECT_TRUE(run(d, call("echo", "{}")).sent.empty());
}

// Folder commands stuck in the kernel (a mount that stopped answering) fill
// only their own lane: with every walk worker held, the single-file commands
// and the gateway's lane still answer, and the walks resume once freed.
TEST(Dispatcher, StuckLanesStarveNoOtherLane) {
  RecordingHost host;
  Dispatcher d{kKey, DispatcherConfig{{"vantel://localhost"}, {"main"}, 1024, 2}, &host};
  std::mutex m;
  std::condition_variable cv;
  bool freed = false;
  auto stuck = [&](Invocation&) -> Outcome {
    std::unique_lock lock(m);
    // The time limit keeps a failing test from blocking for ever.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return freed; });
    return Value{Json("freed")};
  };
  auto quick = [](Invocation&) -> Outcome { return Value{Json("ok")}; };
  d.add(async_command("walk_stuck", stuck, Lane::walk));
  d.add(async_command("walk_quick", quick, Lane::walk));
  d.add(async_command("file_quick", quick, Lane::folder));
  d.add(async_command("gateway_quick", quick, Lane::general));
  std::vector<std::future<Response>> held;
  // Sized up front, because the callbacks refer to its elements and growing the vector would move
  // them.
  std::vector<std::promise<Response>> promises(5);
  // These calls have to occupy the walk lane completely; the timeout check on walk_quick below
  // depends on it.
  for (int i = 0; i < 4; ++i) {
    held.push_back(promises[i].get_future());
    d.dispatch(call("walk_stuck", "{}"), [&, i](Response r) { promises[i].set_value(r); });
  }
  auto late = promises[4].get_future();
  d.dispatch(call("walk_quick", "{}"), [&](Response r) { promises[4].set_value(r); });
  EXPECT_EQ(run(d, call("file_quick", "{}")).text, "\"ok\"");
  EXPECT_EQ(run(d, call("gateway_quick", "{}")).text, "\"ok\"");
  // The quick walk must still be queued at this point, while the other two lanes have already
  // answered.
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  {
    // The flag changes under the mutex, so a waiter cannot test it, find it false and then miss
    // the notification.
    std::lock_guard lock(m);
    freed = true;
  }
  cv.notify_all();
  EXPECT_EQ(late.get().text, "\"ok\"");
  for (auto& f : held) EXPECT_EQ(f.get().text, "\"freed\"");
}
