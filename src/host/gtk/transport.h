// The window's side of the command channel: which page load each web view
// shows, and native→page delivery. Channel messages and events are queued
// per page (ipc::PageOutbox) from any thread and carried to the page by one
// script evaluation per batch on the main thread: evaluating one script per
// message is an order of magnitude slower than handing over a batch.
#pragma once
#include <webkit2/webkit2.h>

#include <mutex>
#include <string>
#include <vector>

#include "ipc/host_port.h"
#include "ipc/page_outbox.h"
#include "util/result.h"

namespace vantel::gtk {

class WindowTransport : public ipc::HostPort {
 public:
  // Main thread. `label` is the window's label ("main").
  void add_view(WebKitWebView* view, std::string label);
  // Main thread, on every committed load: the page shown so far is gone.
  void page_replaced(WebKitWebView* view);
  // Main thread, for every call and greeting: makes `page` the view's page
  // load if it has none yet; refuses a page that is not the view's current one.
  // `page` has the form of a page id (the call intake checked it).
  Status<> accept_page(WebKitWebView* view, const std::string& page);
  // The label of the window holding `view`, or "" for a view of no window.
  std::string window_of(WebKitWebView* view) const;

  bool deliver(const std::string& page, std::uint32_t channel, std::uint64_t index, std::string json) override;
  void emit(std::string_view name, std::string payload) override;
  void watch_pages(std::function<void(const std::string&)> gone) override { outbox_.on_close(std::move(gone)); }

 private:
  struct View {
    WebKitWebView* view;
    std::string label;
    std::string page;  // the current page load, "" until it first calls
  };
  void schedule_flush(const std::string& page);
  static gboolean flush(gpointer data);
  void flush_page(const std::string& page);

  mutable std::mutex m_;
  std::vector<View> views_;
  ipc::PageOutbox outbox_;
};

}  // namespace vantel::gtk
