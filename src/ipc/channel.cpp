/*
 * Numbers messages for a page's channel and hands them to the host. Copies of a Channel share one
 * State, so the copy held by a call's ledger sees the numbers used by the copy the command sends
 * on. The counter advances before delivery and therefore includes messages the host turned down. A
 * default-constructed Channel has no state, and its sends return false.
 */
#include "ipc/channel.h"

namespace vantel::ipc {

Channel::Channel(HostPort* host, std::string page, std::uint32_t id) : state_(std::make_shared<State>()) {
  state_->host = host;
  state_->page = std::move(page);
  state_->id = id;
}

bool Channel::send(const Json& message) const {
  if (!state_ || !state_->host) return false;
  // Serialised before a number is taken, so an exception here leaves no gap in the sequence.
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::uint64_t index = state_->next.fetch_add(1, std::memory_order_relaxed);
  return state_->host->deliver(state_->page, state_->id, index, std::move(text));
}

bool Channel::send_text(std::string json) const {
  if (!state_ || !state_->host) return false;
  std::uint64_t index = state_->next.fetch_add(1, std::memory_order_relaxed);
  return state_->host->deliver(state_->page, state_->id, index, std::move(json));
}

void ChannelLedger::add(const Channel& channel) {
  std::lock_guard lock(m_);
  channels_.push_back(channel);
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> ChannelLedger::counts() const {
  std::lock_guard lock(m_);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
  out.reserve(channels_.size());
  for (const auto& c : channels_) out.emplace_back(c.id(), c.sent());
  return out;
}

bool Channel::send_at(std::uint64_t index, std::string json) const {
  if (!state_ || !state_->host) return false;
  std::uint64_t seen = state_->next.load(std::memory_order_relaxed);
  // Raises the counter to index + 1 but never lowers it: after send_at(9), a late send_at(3)
  // leaves it at 10. A failed exchange reloads `seen`, so the loop ends once another thread has
  // gone further.
  while (seen < index + 1 && !state_->next.compare_exchange_weak(seen, index + 1, std::memory_order_relaxed)) {}
  return state_->host->deliver(state_->page, state_->id, index, std::move(json));
}

const std::string& Channel::page() const {
  static const std::string none;
  return state_ ? state_->page : none;
}

}  // namespace vantel::ipc
