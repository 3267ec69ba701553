/*
 * Handlers that drive the command channel from the core side, and their registration with the
 * app's dispatcher. Each one reads what it needs from the Invocation and returns a value or an
 * error text, which the dispatcher turns into the answer; messages and events go out through a
 * Channel or directly through the invocation's host. Handlers that may block or produce a lot of
 * data are registered as async and run on a worker, while the others run inline on the dispatching
 * thread and must stay short.
 */
#include "host/testing/test_commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace vantel::testing {
namespace {

using namespace vantel::ipc;

Outcome test_bytes(Invocation& inv) {
  // A call without arguments counts as a raw echo even when its body is empty, so echoing zero
  // bytes returns zero bytes instead of an error about a missing `n`.
  if (!inv.body.empty() || inv.args.empty()) {
    if (inv.header("x-vantel-test") == std::optional<std::string>("count"))
      return Value{Json{{"length", inv.body.size()}}};
    return Value{std::move(inv.body)};
  }
  auto n = arg_u32(inv, "n");
  if (!n) return fail(n.error());
  return Value{pattern(*n)};
}

Outcome test_channel(Invocation& inv) {
  auto ch = arg_channel(inv, "channel");
  if (!ch) return fail(ch.error());
  auto n = arg_u32(inv, "n");
  if (!n) return fail(n.error());
  std::string order = inv.args.value("order", std::string("send"));
  // The lower bound matters because `threads` is also the stride of the loop below, and a stride
  // of 0 would never advance.
  unsigned threads = std::clamp(inv.args.value("threads", 4u), 1u, 64u);

  std::atomic<std::uint32_t> delivered{0};
  auto message = [](std::uint32_t k) { return Json{{"n", k}}.dump(); };
  if (order == "send") {
    for (std::uint32_t k = 0; k < *n; ++k)
      if (ch->send(Json{{"n", k}})) ++delivered;
  } else if (order == "reverse") {
    // Testing k before decrementing it lets an unsigned counter stop at 0: n = 3 visits 2, 1, 0,
    // and n = 0 visits nothing.
    for (std::uint32_t k = *n; k-- > 0;)
      if (ch->send_at(k, message(k))) ++delivered;
  } else if (order == "threads") {
    // Each thread takes every threads-th message, so neighbours race.
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        // With threads = 4 and n = 10, thread 1 sends 1, 5 and 9; the strides of the four threads
        // together cover each index once.
        for (std::uint32_t k = t; k < *n; k += threads)
          if (ch->send_at(k, message(k))) ++delivered;
      });
    // The threads use this function's locals by reference, and the answer reports the channel's
    // message count, so all sends must end before the return.
    for (auto& th : pool) th.join();
  } else {
    return fail(invalid_args(inv.command, "order", "unknown order " + order));
  }
  return Value{Json{{"delivered", delivered.load()}}};
}

Outcome test_emit(Invocation& inv) {
  auto name = arg_string(inv, "name");
  if (!name) return fail(name.error());
  Json payload = inv.args.contains("payload") ? inv.args["payload"] : Json();
  inv.host->emit(*name, payload.dump());
  return Value{Json()};
}

Outcome test_sleep(Invocation& inv) {
  auto ms = arg_u32(inv, "ms");
  if (!ms) return fail(ms.error());
  std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
  return Value{Json()};
}

Outcome test_deliver(Invocation& inv) {
  auto page = arg_string(inv, "page");
  if (!page) return fail(page.error());
  auto channel = arg_u32(inv, "channel");
  if (!channel) return fail(channel.error());
  // Calls the host without a Channel, so the message is not counted in this call's ledger and
  // `page` need not be the calling page.
  bool delivered = inv.host->deliver(*page, *channel, 0, R"({"probe":true})");
  return Value{Json{{"delivered", delivered}}};
}

}  // namespace

Bytes pattern(std::size_t n) {
  Bytes b(n);
  std::size_t first = std::min<std::size_t>(n, 251);
  for (std::size_t k = 0; k < first; ++k) b[k] = static_cast<std::uint8_t>(k);
  // Byte k is k % 251: the first period, then copies of what is done so far
  // (a whole number of periods each time), so 50 MiB take milliseconds.
  for (std::size_t done = first; done < n;) {
    // Copying at most `done` bytes keeps source and destination from overlapping, as memcpy
    // requires. For n = 600 the filled length goes 251, 502, 600.
    std::size_t copy = std::min(done, n - done);
    std::memcpy(b.data() + done, b.data(), copy);
    done += copy;
  }
  return b;
}

// Needs `app.dispatcher` to be set, and belongs before the first dispatched call, because the
// command table is read without a lock.
void register_test_commands(App& app) {
  auto& d = *app.dispatcher;
  d.add(sync_command("test_echo", [](Invocation& inv) -> Outcome { return Value{inv.args}; }));
  d.add(async_command("test_bytes", test_bytes));
  d.add(async_command("test_channel", test_channel));
  d.add(sync_command("test_emit", test_emit));
  d.add(async_command("test_sleep", test_sleep));
  d.add(sync_command("test_headers", [](Invocation& inv) -> Outcome {
    Json h = Json::object();
    for (const auto& [k, v] : inv.headers) h[k] = v;
    return Value{Json{{"raw", inv.body.size()}, {"headers", h}}};
  }));
  d.add(sync_command("test_page", [](Invocation& inv) -> Outcome { return Value{Json(inv.page)}; }));
  d.add(sync_command("test_deliver", test_deliver));
}

}  // namespace vantel::testing
