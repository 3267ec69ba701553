// How far a gateway stream may run ahead of its page's reading. The page
// tells the core how many body bytes it has read (aws_read); a stream with a
// window's worth delivered but unread holds its transfer, so curl stops
// reading the connection and TCP slows the server down, and the stream goes
// on once the page has read half of that. A page holding an answer it never
// reads costs one window, however long the body.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace vantel::commands {

inline constexpr std::uint64_t kStreamWindow = 1u << 20;
inline constexpr std::uint64_t kResumeBelow = kStreamWindow / 2;

class StreamFlow {
 public:
  // Network thread, before a body piece: whether the transfer must wait.
  bool hold();
  // Network thread: `n` more body bytes went to the page.
  void delivered(std::size_t n);
  // The page has read `total` body bytes so far (a count that only grows;
  // a smaller one is ignored). True when a held transfer may go on now: the
  // caller resumes it.
  bool read_up_to(std::uint64_t total);

  // The transfer now under way for the stream (each redirect hop has its own).
  std::atomic<std::uint64_t> transfer{0};

 private:
  std::mutex m_;
  std::uint64_t delivered_ = 0;
  std::uint64_t read_ = 0;
  bool held_ = false;
};

// The flows of the running streams, by page and the page's stream number.
class FlowTable {
 public:
  void add(const std::string& page, std::uint32_t id, const std::shared_ptr<StreamFlow>& flow);
  // Removes the entry only if it is still `flow` (the page may have reused
  // the number meanwhile).
  void remove(const std::string& page, std::uint32_t id, const StreamFlow* flow);
  std::shared_ptr<StreamFlow> find(const std::string& page, std::uint32_t id);
  void forget_page(const std::string& page);

 private:
  std::mutex m_;
  std::map<std::pair<std::string, std::uint32_t>, std::weak_ptr<StreamFlow>> flows_;
};

}  // namespace vantel::commands
