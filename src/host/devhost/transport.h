// The harness's side of the command channel: native→page messages wait in
// a per-page outbox and go out on that page's event stream. A page is open
// from its first call or stream connection until its stream closes.
#pragma once
#include <string>

#include "ipc/host_port.h"
#include "ipc/page_outbox.h"

namespace vantel::devhost {

// The page-side host names each page load with 32 hex digits.
bool valid_page_id(const std::string& page);

class StreamTransport : public ipc::HostPort {
 public:
  bool deliver(const std::string& page, std::uint32_t channel, std::uint64_t index, std::string json) override {
    return outbox.push(page, ipc::channel_item(channel, index, json)) != ipc::PageOutbox::Push::gone;
  }
  void emit(std::string_view name, std::string payload) override {
    outbox.push_all(ipc::event_item(name, payload));
  }
  void watch_pages(std::function<void(const std::string&)> gone) override { outbox.on_close(std::move(gone)); }
  ipc::PageOutbox outbox;
};

}  // namespace vantel::devhost
