// The gateway streams of every page: which are running (and the transfer
// each has under way), and the page's cancellations.
//
// A cancellation travels separately from its call and may overtake it: the
// page's aws_cancel can reach the core while its aws_fetch is still on its
// way or waiting for a worker. So a cancellation for an identifier the page
// has not used yet is kept until that stream arrives, which then never
// starts; one for an identifier the page has used already (its stream ended)
// is dropped, so it never stops a later stream that reuses the number.
//
// Plain functions over a plain record; the caller holds the record's lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantel::commands {

// A set of numbers kept as closed ranges: a page that counts its streams up
// from 1 costs one range however many calls it makes.
class IdRanges {
 public:
  void add(std::uint32_t id);
  bool contains(std::uint32_t id) const;
  std::size_t range_count() const { return ranges_.size(); }

 private:
  std::map<std::uint32_t, std::uint32_t> ranges_;  // first → last
};

struct RunningStream {
  std::uint64_t serial = 0;    // this stream among all, even when the page reuses its number
  std::uint32_t id = 0;        // the page's number for it
  std::uint64_t transfer = 0;  // the HTTPS client's request under way; 0 while there is none
  bool cancelled = false;
};

struct PageStreams {
  std::vector<RunningStream> running;
  IdRanges used;
  std::set<std::uint32_t> early;  // cancellations that came before their stream
};

// More early cancellations than this for one page are not kept: a page that
// cancels that many numbers it never used is not waiting for them.
inline constexpr std::size_t kMaxEarlyCancels = 1024;

struct StreamRegistry {
  std::unordered_map<std::string, PageStreams> pages;
  std::uint64_t next_serial = 1;
};

// Registers stream `id` of `page` and gives its serial, or 0 when the page
// cancelled it before it came: such a stream must not start.
std::uint64_t admit_stream(StreamRegistry& r, const std::string& page, std::uint32_t id);

// Whether the page has cancelled the stream (or gone away).
bool stream_cancelled(const StreamRegistry& r, const std::string& page, std::uint64_t serial);

// Records the transfer now under way for the stream. False when the stream
// was cancelled meanwhile: the caller stops the transfer itself.
bool attach_transfer(StreamRegistry& r, const std::string& page, std::uint64_t serial, std::uint64_t transfer);

// The stream ended, however it ended.
void end_stream(StreamRegistry& r, const std::string& page, std::uint64_t serial);

// The page's cancellation of `id`: marks its running streams of that number
// cancelled, or keeps it for a stream the page has not started yet. Gives the
// transfers to stop.
std::vector<std::uint64_t> cancel_streams(StreamRegistry& r, const std::string& page, std::uint32_t id);

// The page went away: every stream of it is cancelled and the page is
// forgotten. Gives the transfers to stop.
std::vector<std::uint64_t> forget_page(StreamRegistry& r, const std::string& page);

}  // namespace vantel::commands
