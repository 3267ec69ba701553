#include "ipc/dispatcher.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "ipc/json_limits.h"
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
  for (auto& pool : pools_) pool = std::make_unique<asio::thread_pool>(n);
}

Dispatcher::~Dispatcher() {
  for (auto& pool : pools_) pool->stop();
  for (auto& pool : pools_) pool->join();
}

void Dispatcher::add(Command command) {
  std::string name = command.name;
  commands_[name] = std::move(command);
}

bool Dispatcher::has(std::string_view name) const { return commands_.count(std::string(name)) != 0; }

void Dispatcher::post(std::function<void()> task, Lane lane) {
  asio::post(*pools_[static_cast<int>(lane)], std::move(task));
}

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

// The call's JSON arguments as an object, or the refusal's text.
Result<Json> parse_arguments(const std::string& command, const std::vector<std::uint8_t>& body) {
  auto refused = [&](const std::string& why) { return fail("invalid args for command `" + command + "`: " + why); };
  if (body.empty()) return Json::object();
  if (auto over = json_over_limits(body.data(), body.size(), JsonLimits{}))
    return refused("the arguments are " + *over);
  try {
    Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return refused("the arguments are not a JSON object");
    return parsed;
  } catch (const std::bad_alloc&) {
    return refused("the arguments do not fit in memory");
  }
}

}  // namespace

std::optional<Response> Dispatcher::refuse_body_size(const std::string& command, std::uint64_t size) const {
  if (size <= config_.max_body_bytes) return std::nullopt;
  auto it = commands_.find(command);
  if (it != commands_.end() && !it->second.oversized_body.empty())
    return response_from(fail(it->second.oversized_body));
  return refusal(Response::Kind::error, "invalid args for command `" + command + "`: the request body is too large (" +
                                            std::to_string(size) + " bytes)");
}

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
  if (auto refused = refuse_body_size(call.command, call.body.size())) return reply(std::move(*refused));
  if (!call.raw && cmd.kind == Kind::sync && call.body.size() > kInlineJsonBytes)
    return reply(refusal(Response::Kind::error, "invalid args for command `" + call.command +
                                                    "`: the arguments are too large (" +
                                                    std::to_string(call.body.size()) + " bytes)"));
  Invocation inv;
  inv.command = call.command;
  inv.headers = std::move(call.headers);
  inv.page = std::move(call.page);
  inv.window = std::move(call.window);
  inv.host = host_;
  inv.raw = call.raw;
  inv.channels = std::make_shared<ChannelLedger>();
  if (call.raw) inv.body = std::move(call.body);
  // Small arguments are parsed here; large ones on the worker that runs the
  // command.
  bool parse_here = !call.raw && call.body.size() <= kInlineJsonBytes;
  if (parse_here) {
    auto args = parse_arguments(call.command, call.body);
    if (!args) return reply(refusal(Response::Kind::error, args.error()));
    inv.args = std::move(*args);
  }

  // 4./5. Synchronous commands run here, one at a time in arrival order;
  // asynchronous ones go to their lane's workers and answer whenever they
  // finish.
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
  if (parse_here) {
    post([&cmd, inv = std::move(inv), respond = std::move(respond)]() mutable { run_command(cmd, inv, respond); },
         cmd.lane);
    return;
  }
  post(
      [&cmd, inv = std::move(inv), body = std::move(call.body), respond = std::move(respond)]() mutable {
        auto args = parse_arguments(inv.command, body);
        std::vector<std::uint8_t>().swap(body);
        if (!args) return respond(fail(args.error()));
        inv.args = std::move(*args);
        run_command(cmd, inv, respond);
      },
      cmd.lane);
}

}  // namespace vantel::ipc
