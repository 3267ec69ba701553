// The harness's side of the command channel: native→page messages wait in
// a per-page outbox and go out on that page's event stream. The harness
// names each page load it serves (the id goes into that page's host
// script), so, as in the window, only a page it has loaded can call: a page
// is open from its first call or stream connection until its stream closes,
// and is gone for good after that.
#pragma once
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "ipc/host_port.h"
#include "ipc/page_outbox.h"
#include "util/result.h"

namespace vantel::devhost {

class StreamTransport : public ipc::HostPort {
 public:
  bool deliver(const std::string& page, std::uint32_t channel, std::uint64_t index, std::string json) override {
    auto pushed = outbox.push(page, ipc::channel_item(channel, index, json));
    return pushed == ipc::PageOutbox::Push::first || pushed == ipc::PageOutbox::Push::more;
  }
  void emit(std::string_view name, std::string payload) override { outbox.push_all(ipc::event_item(name, payload)); }
  void watch_pages(std::function<void(const std::string&)> gone) override { outbox.on_close(std::move(gone)); }
  // A fresh id for a page load being served.
  Result<std::string> serve_page();
  // A call or stream naming `page` (a page id in form): accepted for a page
  // this harness served that has not gone; it opens the page.
  Status<> accept_page(const std::string& page);
  // The page's stream closed: the page is gone.
  void page_gone(const std::string& page);

  ipc::PageOutbox outbox;

 private:
  std::mutex m_;
  std::set<std::string> served_;
  std::deque<std::string> order_;  // served_ in serving order, to bound it
};

}  // namespace vantel::devhost
