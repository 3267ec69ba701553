// Commands that exist only in the test builds (the loopback harness and the
// window smoke host), never in the product: they let tests and benchmarks
// drive the command channel itself.
//
//   test_echo     {…}                 → the arguments back (sync)
//   test_bytes    {n}                 → n raw bytes, byte k = k mod 251
//                 raw body            → the same bytes back, or {"length": n}
//                                       with header "x-vantel-test: count"
//   test_channel  {channel, n, order, threads}
//                 sends messages {"n": k}, k = 0…n-1 on the channel; order
//                 "send" (default) sends them in turn, "reverse" delivers
//                 them last-first, "threads" delivers them from `threads`
//                 threads at once; → {"delivered": count accepted}
//   test_emit     {name, payload}     → emits the event to every page
//   test_sleep    {ms}                → null after ms milliseconds (async)
//   test_headers  anything            → {"raw": body size, "headers": {name: value}}
//   test_page     {}                  → the calling page load's id
//   test_deliver  {page, channel}     → {"delivered": bool}: message 0 {"probe":
//                                       true} sent to that page's channel, as
//                                       a command would to a page that may be gone
#pragma once
#include "app/app.h"

namespace vantel::testing {

void register_test_commands(App& app);

// n bytes, byte k = k mod 251: what test_bytes returns, and what the smoke
// host's bare echo scheme returns beside it.
ipc::Bytes pattern(std::size_t n);

}  // namespace vantel::testing
