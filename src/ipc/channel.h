// A core-side reference to a page's channel. Messages are numbered here,
// in send order, so the page can restore that order whatever the transport
// does; the page-side host buffers each message until its turn.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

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

  std::uint32_t id() const { return state_ ? state_->id : 0; }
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

}  // namespace vantel::ipc
