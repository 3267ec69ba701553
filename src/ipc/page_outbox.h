// Native→page messages waiting for their page. Both window hosts keep one:
// channel messages and events are queued here from any thread and taken off
// in batches by whatever carries them to the page (a script evaluation in
// the window, an event stream in the loopback harness). A page that is not
// open takes no messages, which is how a send to a page that has gone away
// fails. A page that does not take its messages fast enough cannot grow its
// queue without bound: past a byte limit further items are refused (see
// `push`), which is how a sender learns that its page is not keeping up.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantel::ipc {

// The item texts the page-side host understands (JSON objects):
// {"c":channel,"i":index,"m":message} and {"e":name,"p":payload}.
std::string channel_item(std::uint32_t channel, std::uint64_t index, std::string_view json);
std::string event_item(std::string_view name, std::string_view payload);
// A batch of items as one JSON array text.
std::string batch_text(const std::vector<std::string>& items);

class PageOutbox {
 public:
  enum class Push { gone, first, more, full };

  // Each gateway stream has at most one window (1 MiB of body, about
  // 1.4 MiB as Base64 items) waiting here, so this holds dozens of streams'
  // worth; only a page that stopped taking its messages reaches it.
  static constexpr std::size_t kDefaultMaxBytes = 64u << 20;
  // Small items (a stream's end or its failure) still go in past the limit,
  // up to this much more, so a sender refused a body piece can still tell
  // the page that the stream broke off.
  static constexpr std::size_t kSmallItem = 4096;
  static constexpr std::size_t kSmallReserve = 1u << 20;

  explicit PageOutbox(std::size_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

  // Makes `page` open; a page already open keeps its queue. A page that was
  // closed stays closed (false): a late call of a page load that has gone
  // must not make it a recipient again, with nobody left to take its items.
  bool open(const std::string& page);
  // Closes `page` and drops what was waiting for it; an open page that
  // closes is told to the close watcher, outside the outbox's lock.
  void close(const std::string& page);
  void on_close(std::function<void(const std::string& page)> watcher);
  bool is_open(const std::string& page) const;
  std::vector<std::string> open_pages() const;

  // Queues `item` for `page`. `first` means the queue was empty before, so
  // the caller schedules one delivery for everything queued until it runs.
  // `full`: the page's queue is at its byte limit and the item was not
  // queued (nothing queued is dropped).
  Push push(const std::string& page, std::string item);
  // Queues `item` for every open page with room for it; returns the pages
  // whose queue was empty before.
  std::vector<std::string> push_all(const std::string& item);

  // Everything queued for `page`, in queue order.
  std::vector<std::string> take(const std::string& page);
  // The oldest items queued for `page` up to `max_bytes` in all (at least
  // one, however large); `more` tells whether any are left, in which case
  // the caller schedules another delivery itself.
  std::vector<std::string> take_some(const std::string& page, std::size_t max_bytes, bool& more);
  // Like take, but waits up to `timeout` for something to arrive. Returns
  // nothing on time-out or when the page is closed meanwhile.
  std::vector<std::string> wait_take(const std::string& page, std::chrono::milliseconds timeout);

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  struct Queue {
    std::vector<std::string> items;
    std::size_t bytes = 0;
  };
  bool has_room(const Queue& q, std::size_t item_size) const;
  static std::vector<std::string> take_all(Queue& q);

  std::size_t max_bytes_;
  std::unordered_map<std::string, Queue> queues_;
  // The most recently closed pages, oldest first (page ids are drawn at
  // random per load, so an old one never comes back legitimately).
  std::unordered_set<std::string> closed_;
  std::deque<std::string> closed_order_;
  std::vector<std::function<void(const std::string&)>> on_close_;
};

}  // namespace vantel::ipc
