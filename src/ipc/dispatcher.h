// The core side of the command channel: the table of commands, the checks
// every call passes before any command code runs (per-run key, origin,
// window), argument decoding, and where a command runs (inline on the
// dispatching thread, or as a task on the worker pool).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ipc/call.h"
#include "ipc/host_port.h"
#include "ipc/invocation.h"

namespace asio {
class thread_pool;
}

namespace vantel::ipc {

enum class Kind { sync, async };

// Which workers run an asynchronous command. Folder work can hang in the
// kernel (a network or user-space mount that stops answering) where no
// time-out can free the thread, so it never shares workers with the
// gateway and the monitor, and walks of whole trees never share them with
// the single-file commands: a lane full of stuck calls stops only itself.
enum class Lane { general, folder, walk };

// Called exactly once with the command's outcome, from any thread.
using Respond = std::function<void(Outcome)>;

struct Command {
  std::string name;
  Kind kind = Kind::sync;
  // The ordinary form: returns its outcome.
  std::function<Outcome(Invocation&)> run;
  // The deferred form, for commands that finish later without holding a
  // worker (a network stream): starts the work and answers through Respond.
  std::function<void(Invocation&, Respond)> start;
  // The command's own failure text for a body over the channel's limit, for
  // commands whose callers know that limit as their own (a file too large);
  // empty: the channel's generic refusal.
  std::string oversized_body;
  Lane lane = Lane::general;
};

inline Command sync_command(std::string name, std::function<Outcome(Invocation&)> run) {
  return Command{std::move(name), Kind::sync, std::move(run), {}, {}, Lane::general};
}
inline Command async_command(std::string name, std::function<Outcome(Invocation&)> run, Lane lane = Lane::general) {
  return Command{std::move(name), Kind::async, std::move(run), {}, {}, lane};
}
inline Command deferred_command(std::string name, std::function<void(Invocation&, Respond)> start) {
  return Command{std::move(name), Kind::async, {}, std::move(start), {}, Lane::general};
}

struct DispatcherConfig {
  std::vector<std::string> origins;  // accepted page origins
  std::vector<std::string> windows{"main"};
  std::size_t max_body_bytes = 200u * 1024 * 1024;
  unsigned workers = 0;  // per lane; 0: a size fitted to the machine
};

// 16 bytes of the system's secure random source as 32 hex digits.
Result<std::string> make_run_key();

class Dispatcher {
 public:
  Dispatcher(std::string run_key, DispatcherConfig config, HostPort* host);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  void add(Command command);
  bool has(std::string_view name) const;
  const std::string& run_key() const { return key_; }

  // Checks and runs one call. Synchronous commands run before this returns;
  // `reply` may be called later from a worker thread for asynchronous ones.
  void dispatch(Call call, std::function<void(Response)> reply);

  // The refusal of a body of `size` bytes for `command`, if it is over the
  // channel's limit (with the command's own text when it has one). Hosts ask
  // with the announced length before they read or allocate anything.
  std::optional<Response> refuse_body_size(const std::string& command, std::uint64_t size) const;

  // Runs `task` on a lane's workers (asynchronous commands, the monitor).
  void post(std::function<void()> task, Lane lane = Lane::general);

  HostPort* host() const { return host_; }

 private:
  std::string key_;
  DispatcherConfig config_;
  HostPort* host_;
  std::unordered_map<std::string, Command> commands_;
  std::unique_ptr<asio::thread_pool> pools_[3];
};

// Compares two texts in time independent of where they first differ.
bool equal_constant_time(std::string_view a, std::string_view b);

}  // namespace vantel::ipc
