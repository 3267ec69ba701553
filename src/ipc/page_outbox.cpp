/*
 * Builds the message texts and keeps one queue per open page, with a running byte total that
 * decides whether another item fits. Producers add through push or push_all and consumers empty a
 * queue through the take functions, all under one mutex. A page has to be opened before it can
 * receive anything; closing it discards its queue, wakes the waiters and then runs the close
 * watchers.
 */
#include "ipc/page_outbox.h"

#include "util/json.h"

namespace vantel::ipc {

std::string channel_item(std::uint32_t channel, std::uint64_t index, std::string_view json) {
  std::string s = "{\"c\":" + std::to_string(channel) + ",\"i\":" + std::to_string(index) + ",\"m\":";
  s.append(json.empty() ? std::string_view("null") : json);
  s += '}';
  return s;
}

std::string event_item(std::string_view name, std::string_view payload) {
  // The replace handler turns invalid UTF-8 in the name into U+FFFD instead of throwing; the
  // payload is spliced in as is, so it must already be JSON.
  std::string s = "{\"e\":" + Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace) + ",\"p\":";
  s.append(payload.empty() ? std::string_view("null") : payload);
  s += '}';
  return s;
}

std::string batch_text(const std::vector<std::string>& items) {
  std::size_t size = 2;
  for (const auto& i : items) size += i.size() + 1;
  std::string s;
  s.reserve(size);
  s += '[';
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k) s += ',';
    s += items[k];
  }
  s += ']';
  return s;
}

namespace {
constexpr std::size_t kClosedPagesKept = 4096;
}  // namespace

bool PageOutbox::open(const std::string& page) {
  std::lock_guard lock(m_);
  if (closed_.count(page)) return false;
  queues_.try_emplace(page);
  return true;
}

void PageOutbox::close(const std::string& page) {
  std::vector<std::function<void(const std::string&)>> watchers;
  {
    std::lock_guard lock(m_);
    // The watchers are copied under the lock and run after it is released, so one may call back
    // into the outbox. For a page that is not open erase returns 0, so a repeated close tells
    // nobody.
    if (queues_.erase(page) != 0) watchers = on_close_;
    if (closed_.insert(page).second) {
      closed_order_.push_back(page);
      // Forgets the oldest closed page past 4096, which keeps this memory bounded but lets open
      // accept that page again.
      if (closed_order_.size() > kClosedPagesKept) {
        closed_.erase(closed_order_.front());
        closed_order_.pop_front();
      }
    }
  }
  cv_.notify_all();
  for (auto& watcher : watchers) watcher(page);
}

void PageOutbox::on_close(std::function<void(const std::string&)> watcher) {
  std::lock_guard lock(m_);
  on_close_.push_back(std::move(watcher));
}

bool PageOutbox::is_open(const std::string& page) const {
  std::lock_guard lock(m_);
  return queues_.count(page) != 0;
}

// With the default limits a 4096-byte item still fits while the total stays within 65 MiB, but a
// 4097-byte one stops at 64 MiB.
bool PageOutbox::has_room(const Queue& q, std::size_t item_size) const {
  if (q.bytes + item_size <= max_bytes_) return true;
  return item_size <= kSmallItem && q.bytes + item_size <= max_bytes_ + kSmallReserve;
}

std::vector<std::string> PageOutbox::take_all(Queue& q) {
  q.bytes = 0;
  return std::exchange(q.items, {});
}

std::vector<std::string> PageOutbox::open_pages() const {
  std::lock_guard lock(m_);
  std::vector<std::string> pages;
  for (const auto& [p, q] : queues_) pages.push_back(p);
  return pages;
}

PageOutbox::Push PageOutbox::push(const std::string& page, std::string item) {
  Push result;
  {
    std::lock_guard lock(m_);
    auto it = queues_.find(page);
    if (it == queues_.end()) return Push::gone;
    auto& queue = it->second;
    if (!has_room(queue, item.size())) return Push::full;
    result = queue.items.empty() ? Push::first : Push::more;
    queue.bytes += item.size();
    queue.items.push_back(std::move(item));
  }
  // Waiters for different pages share one condition variable, so all are woken and each checks its
  // own page.
  cv_.notify_all();
  return result;
}

std::vector<std::string> PageOutbox::push_all(const std::string& item) {
  std::vector<std::string> first;
  {
    std::lock_guard lock(m_);
    for (auto& [page, queue] : queues_) {
      if (!has_room(queue, item.size())) continue;
      if (queue.items.empty()) first.push_back(page);
      queue.bytes += item.size();
      queue.items.push_back(item);
    }
  }
  cv_.notify_all();
  return first;
}

std::vector<std::string> PageOutbox::take(const std::string& page) {
  std::lock_guard lock(m_);
  auto it = queues_.find(page);
  if (it == queues_.end()) return {};
  return take_all(it->second);
}

std::vector<std::string> PageOutbox::take_some(const std::string& page, std::size_t max_bytes, bool& more) {
  std::lock_guard lock(m_);
  more = false;
  auto it = queues_.find(page);
  if (it == queues_.end()) return {};
  auto& queue = it->second.items;
  // With items of 400 and 700 bytes and a limit of 1000, only the first is taken, since 1100 is
  // over.
  std::size_t n = 0, bytes = 0;
  while (n < queue.size() && (n == 0 || bytes + queue[n].size() <= max_bytes)) bytes += queue[n++].size();
  if (n == queue.size()) return take_all(it->second);
  std::vector<std::string> out(std::make_move_iterator(queue.begin()),
                               std::make_move_iterator(queue.begin() + static_cast<std::ptrdiff_t>(n)));
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
  it->second.bytes -= bytes;
  more = true;
  return out;
}

std::vector<std::string> PageOutbox::wait_take(const std::string& page, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_);
  // A missing page ends the wait too, so close does not leave a waiter until the timeout.
  cv_.wait_for(lock, timeout, [&] {
    auto it = queues_.find(page);
    return it == queues_.end() || !it->second.items.empty();
  });
  auto it = queues_.find(page);
  if (it == queues_.end()) return {};
  return take_all(it->second);
}

}  // namespace vantel::ipc
