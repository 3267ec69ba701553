// What the core needs of a window host to talk back to pages: delivering a
// numbered channel message to one page, broadcasting an event to all, and
// hearing when a page goes away.
// The GTK window and the loopback harness each implement it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantel::ipc {

class HostPort {
 public:
  virtual ~HostPort() = default;
  // Queues message number `index` of channel `channel` for page `page`.
  // Returns false when that page is gone (navigated away or closed); may be
  // called from any thread.
  virtual bool deliver(const std::string& page, std::uint32_t channel, std::uint64_t index, std::string json) = 0;
  // Sends event `name` with the JSON text `payload` to every page of every
  // window. May be called from any thread.
  virtual void emit(std::string_view name, std::string payload) = 0;
  // Has `gone` called with a page's identifier whenever that page load goes
  // away (navigated, reloaded, closed), on whichever thread notices it. Each
  // call adds a watcher; a host that cannot tell ignores them.
  virtual void watch_pages(std::function<void(const std::string& page)> gone) { (void)gone; }
};

}  // namespace vantel::ipc
