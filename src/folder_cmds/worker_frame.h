// The common frame of the folder commands: a folder failure becomes the
// page's "Kind: message" text, and a failure of the work itself (an
// exception such as running out of memory for a large file) becomes a
// NotReadableError instead of leaving the command.
#pragma once
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "files/folder_error.h"
#include "ipc/call.h"
#include "ipc/dispatcher.h"
#include "lib/app_state.h"
#include "lib/slot.h"

namespace vantel::folder_cmds {

inline std::string task_failure(std::string_view description) {
  return "NotReadableError: " + std::string(description);
}

template <class F>
ipc::Outcome run_guarded(F&& work) {
  try {
    return std::forward<F>(work)();
  } catch (const std::exception& e) {
    return fail(task_failure(e.what()));
  } catch (...) {
    return fail(task_failure("zadanie przerwane"));
  }
}

inline Err<std::string> folder_failure(const files::FolderError& e) { return fail(files::render(e)); }

// A command inside a granted folder reaches only the shared state (the
// registry of granted folders).
using Handler = ipc::Outcome (*)(AppState*, ipc::Invocation&);

// A command whose answer is this large (a walk of a big tree, a batch of
// files) freed about as much again while building it.
inline bool large_answer(const ipc::Value& v) {
  constexpr std::size_t kLarge = 4u << 20;
  const auto* bytes = std::get_if<ipc::Bytes>(&v);
  return bytes && bytes->size() >= kLarge;
}

// Registers `handler` as an asynchronous command run in this frame;
// `oversized_body` is the page's text for a body too large for the channel.
// `release` (the platform's, may be empty) runs after a large answer.
// Walks of whole trees (`lane` walk) run apart from the single-file commands.
inline void add_guarded(ipc::Dispatcher& dispatcher, Slot<AppState> state, const char* name, Handler handler,
                        std::string oversized_body = {}, std::function<void()> release = {},
                        ipc::Lane lane = ipc::Lane::folder) {
  ipc::Command cmd;
  cmd.name = name;
  cmd.oversized_body = std::move(oversized_body);
  cmd.kind = ipc::Kind::async;
  cmd.lane = lane;
  cmd.run = [state, handler, release](ipc::Invocation& inv) {
    ipc::Outcome out = run_guarded([&] { return handler(state.get().get(), inv); });
    if (out && release && large_answer(*out)) release();
    return out;
  };
  dispatcher.add(std::move(cmd));
}

}  // namespace vantel::folder_cmds
