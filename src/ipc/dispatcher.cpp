#include "ipc/dispatcher.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cerrno>
#include <cstring>
#include <thread>

#include "util/secure_random.h"

namespace vantel::ipc {

Result<std::string> make_run_key() {
  std::uint8_t raw[16];
  if (auto r = fill_secure_random(raw, sizeof raw); !r)
    return fail(std::string("secure random source: ") + std::strerror(r.error()));
  return hex_lower(raw, sizeof raw);
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Dispatcher::Dispatcher(std::string run_key, DispatcherConfig config, HostPort* host)
    : key_(std::move(run_key)), config_(std::move(config)), host_(host) {
  unsigned n = config_.workers;
  if (n == 0) n = std::clamp(std::thread::hardware_concurrency(), 4u, 16u);
  pool_ = std::make_unique<asio::thread_pool>(n);
}

Dispatcher::~Dispatcher() {
  pool_->stop();
  pool_->join();
}

void Dispatcher::add(Command command) {
  std::string name = command.name;
  commands_[name] = std::move(command);
}

bool Dispatcher::has(std::string_view name) const { return commands_.count(std::string(name)) != 0; }

void Dispatcher::post(std::function<void()> task) { asio::post(*pool_, std::move(task)); }

namespace {

// Runs a command's handler and turns anything it lets escape into an error
// text, so a fault in one command never takes the process down.
void run_command(const Command& cmd, Invocation& inv, const Respond& respond) {
  try {
    if (cmd.start) {
      cmd.start(inv, respond);
    } else {
      respond(cmd.run(inv));
    }
  } catch (const std::exception& e) {
    respond(fail(std::string("błąd wewnętrzny: ") + e.what()));
  } catch (...) {
    respond(fail("błąd wewnętrzny"));
  }
}

}  // namespace

void Dispatcher::dispatch(Call call, std::function<void(Response)> reply) {
  // 1. Key, origin and window: refuse before any command code runs.
  if (!equal_constant_time(call.key, key_))
    return reply(refusal(Response::Kind::refused, "odmowa: nieprawidłowy klucz wywołania"));
  if (std::find(config_.origins.begin(), config_.origins.end(), call.origin) == config_.origins.end())
    return reply(refusal(Response::Kind::refused, "odmowa: wywołanie spoza aplikacji (" + call.origin + ")"));
  if (std::find(config_.windows.begin(), config_.windows.end(), call.window) == config_.windows.end())
    return reply(refusal(Response::Kind::refused, "odmowa: okno „" + call.window + "” nie ma dostępu"));

  // 2. The command table.
  auto it = commands_.find(call.command);
  if (it == commands_.end())
    return reply(refusal(Response::Kind::unknown_command, "Command " + call.command + " not found"));
  const Command& cmd = it->second;

  // 3. Arguments: a JSON object, or raw bytes for raw-body commands.
  if (call.body.size() > config_.max_body_bytes) {
    if (!cmd.oversized_body.empty()) return reply(response_from(fail(cmd.oversized_body)));
    return reply(refusal(Response::Kind::error,
                         "invalid args for command `" + call.command + "`: the request body is too large (" +
                             std::to_string(call.body.size()) + " bytes)"));
  }
  Invocation inv;
  inv.command = call.command;
  inv.headers = std::move(call.headers);
  inv.page = std::move(call.page);
  inv.window = std::move(call.window);
  inv.host = host_;
  inv.raw = call.raw;
  inv.channels = std::make_shared<ChannelLedger>();
  if (call.raw) {
    inv.body = std::move(call.body);
  } else if (!call.body.empty()) {
    Json parsed = Json::parse(call.body.begin(), call.body.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
      return reply(refusal(Response::Kind::error, "invalid args for command `" + call.command +
                                                      "`: the arguments are not a JSON object"));
    inv.args = std::move(parsed);
  }

  // 4./5. Synchronous commands run here, one at a time in arrival order;
  // asynchronous ones go to the pool and answer whenever they finish.
  // The answer counts what went out on the call's channels: it is only
  // given once the command has sent its last message.
  auto respond = [reply = std::move(reply), ledger = inv.channels](Outcome outcome) {
    Response r = response_from(std::move(outcome));
    r.sent = ledger->counts();
    reply(std::move(r));
  };
  if (cmd.kind == Kind::sync) {
    run_command(cmd, inv, respond);
    return;
  }
  post([&cmd, inv = std::move(inv), respond = std::move(respond)]() mutable { run_command(cmd, inv, respond); });
}

}  // namespace vantel::ipc
