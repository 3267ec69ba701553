// A core-side reference to a page's channel. Messages are numbered here,
// in send order, so the page can restore that order whatever the transport
// does; the page-side host buffers each message until its turn.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ipc/host_port.h"
#include "util/json.h"

namespace vantel::ipc {

class Channel {
 public:
  Channel() = default;
  Channel(HostPort* host, std::string page, std::uint32_t id);

  // Serialises `message` and queues it for the page. False once the page is
  // gone: the caller decides what that means (the gateway stops its stream).
  bool send(const Json& message) const;
  // The same for a message already serialised as JSON text (a large chunk
  // built without a JSON tree).
  bool send_text(std::string json) const;

  // Message number `index` itself, for a sender that numbers its own
  // messages (they may then go out in any order); counted like the others.
  bool send_at(std::uint64_t index, std::string json) const;

  std::uint32_t id() const { return state_ ? state_->id : 0; }
  // How many messages were sent on this reference so far.
  std::uint64_t sent() const { return state_ ? state_->next.load(std::memory_order_relaxed) : 0; }
  const std::string& page() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State {
    HostPort* host;
    std::string page;
    std::uint32_t id;
    std::atomic<std::uint64_t> next{0};
  };
  std::shared_ptr<State> state_;
};

// The JSON form in which the page-side host sends a channel inside the
// arguments: {"__channel": <id>}.
inline constexpr const char* kChannelKey = "__channel";

// The channels one call was given, so its answer can tell the page how many
// messages each one carried: the page keeps a channel until all of them have
// arrived, then lets it go. Shared by the call and its (possibly later) answer.
class ChannelLedger {
 public:
  void add(const Channel& channel);
  // (channel id, messages sent) for every channel of the call, in order.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> counts() const;

 private:
  mutable std::mutex m_;
  std::vector<Channel> channels_;
};

}  // namespace vantel::ipc
