/*
 * Keeps, for each page, its running streams and the numbers it has used, so that a cancellation
 * finds its stream whichever of the two arrives first. A stream is admitted, may have a transfer
 * attached and is then ended; the serial given at admission names it throughout, since the page
 * may reuse its own number. Cancelling or forgetting only changes the record and hands back
 * transfer identifiers, which the caller has to stop.
 */
#include "commands/gateway_streams.h"

#include <algorithm>
#include <limits>

namespace vantel::commands {

void IdRanges::add(std::uint32_t id) {
  if (contains(id)) return;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t first = id, last = id;
  // Joins the range that ends right before `id` and the one that starts
  // right after it.
  auto next = ranges_.upper_bound(id);
  if (next != ranges_.begin()) {
    auto prev = std::prev(next);
    // With ranges 1→3 and 5→7, adding 4 takes first = 1 here and last = 7 below, which leaves the
    // single range 1→7. Erasing `prev` leaves `next` valid, as a std::map erase invalidates only
    // iterators to the erased element.
    if (prev->second != kMax && prev->second + 1 == id) {
      first = prev->first;
      ranges_.erase(prev);
    }
  }
  if (id != kMax && next != ranges_.end() && next->first == id + 1) {
    last = next->second;
    ranges_.erase(next);
  }
  ranges_[first] = last;
}

bool IdRanges::contains(std::uint32_t id) const {
  // Only the last range starting at or before `id` can hold it. With 1→3 and 8→9, looking for 5
  // steps back from 8 to 1→3, whose end is too low.
  auto next = ranges_.upper_bound(id);
  if (next == ranges_.begin()) return false;
  return std::prev(next)->second >= id;
}

namespace {

RunningStream* find_stream(StreamRegistry& r, const std::string& page, std::uint64_t serial) {
  auto p = r.pages.find(page);
  if (p == r.pages.end()) return nullptr;
  for (auto& s : p->second.running)
    if (s.serial == serial) return &s;
  return nullptr;
}

}  // namespace

std::uint64_t admit_stream(StreamRegistry& r, const std::string& page, std::uint32_t id) {
  PageStreams& p = r.pages[page];
  p.used.add(id);
  // The early cancellation is used up here, so a later stream with the same number is admitted.
  // Since `id` is already in `used`, a repeated cancellation is not kept again.
  if (p.early.erase(id) != 0) return 0;
  std::uint64_t serial = r.next_serial++;
  p.running.push_back(RunningStream{serial, id, 0, false});
  return serial;
}

bool stream_cancelled(const StreamRegistry& r, const std::string& page, std::uint64_t serial) {
  auto p = r.pages.find(page);
  if (p == r.pages.end()) return true;  // the page went away
  for (const auto& s : p->second.running)
    if (s.serial == serial) return s.cancelled;
  return true;
}

bool attach_transfer(StreamRegistry& r, const std::string& page, std::uint64_t serial, std::uint64_t transfer) {
  RunningStream* s = find_stream(r, page, serial);
  if (!s || s->cancelled) return false;
  s->transfer = transfer;
  return true;
}

void end_stream(StreamRegistry& r, const std::string& page, std::uint64_t serial) {
  auto p = r.pages.find(page);
  if (p == r.pages.end()) return;
  auto& running = p->second.running;
  running.erase(
      std::remove_if(running.begin(), running.end(), [&](const RunningStream& s) { return s.serial == serial; }),
      running.end());
}

std::vector<std::uint64_t> cancel_streams(StreamRegistry& r, const std::string& page, std::uint32_t id) {
  std::vector<std::uint64_t> transfers;
  PageStreams& p = r.pages[page];
  bool running = false;
  for (auto& s : p.running) {
    if (s.id != id) continue;
    running = true;
    s.cancelled = true;
    // A stream without a transfer is only marked; attach_transfer then refuses the one that comes
    // later.
    if (s.transfer) transfers.push_back(s.transfer);
  }
  if (!running && !p.used.contains(id) && p.early.size() < kMaxEarlyCancels) p.early.insert(id);
  return transfers;
}

std::vector<std::uint64_t> forget_page(StreamRegistry& r, const std::string& page) {
  std::vector<std::uint64_t> transfers;
  auto p = r.pages.find(page);
  if (p == r.pages.end()) return transfers;
  for (const auto& s : p->second.running)
    if (s.transfer) transfers.push_back(s.transfer);
  // The used numbers and early cancellations go too, but next_serial runs on, so an old serial
  // never matches a stream admitted after the page returns.
  r.pages.erase(p);
  return transfers;
}

}  // namespace vantel::commands
