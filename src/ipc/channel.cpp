#include "ipc/channel.h"

namespace vantel::ipc {

Channel::Channel(HostPort* host, std::string page, std::uint32_t id)
    : state_(std::make_shared<State>()) {
  state_->host = host;
  state_->page = std::move(page);
  state_->id = id;
}

bool Channel::send(const Json& message) const {
  if (!state_ || !state_->host) return false;
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::uint64_t index = state_->next.fetch_add(1, std::memory_order_relaxed);
  return state_->host->deliver(state_->page, state_->id, index, std::move(text));
}

bool Channel::send_text(std::string json) const {
  if (!state_ || !state_->host) return false;
  std::uint64_t index = state_->next.fetch_add(1, std::memory_order_relaxed);
  return state_->host->deliver(state_->page, state_->id, index, std::move(json));
}

const std::string& Channel::page() const {
  static const std::string none;
  return state_ ? state_->page : none;
}

}  // namespace vantel::ipc
