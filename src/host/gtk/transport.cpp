#include "host/gtk/transport.h"

#include <algorithm>

namespace vantel::gtk {

void WindowTransport::add_view(WebKitWebView* view, std::string label) {
  std::lock_guard lock(m_);
  views_.push_back(View{view, std::move(label), {}});
}

void WindowTransport::page_replaced(WebKitWebView* view) {
  std::string old;
  {
    std::lock_guard lock(m_);
    for (auto& v : views_)
      if (v.view == view) old = std::exchange(v.page, {});
  }
  if (!old.empty()) outbox_.close(old);
}

Status<> WindowTransport::accept_page(WebKitWebView* view, const std::string& page) {
  std::lock_guard lock(m_);
  for (auto& v : views_) {
    if (v.view != view) continue;
    if (v.page.empty()) {
      v.page = page;
      outbox_.open(page);
      return ok_status();
    }
    if (v.page == page) return ok_status();
    return fail("odmowa: strona nie jest już wyświetlana");
  }
  return fail("odmowa: wywołanie spoza okna aplikacji");
}

std::string WindowTransport::window_of(WebKitWebView* view) const {
  std::lock_guard lock(m_);
  for (const auto& v : views_)
    if (v.view == view) return v.label;
  return {};
}

bool WindowTransport::deliver(const std::string& page, std::uint32_t channel, std::uint64_t index,
                              std::string json) {
  auto pushed = outbox_.push(page, ipc::channel_item(channel, index, json));
  if (pushed == ipc::PageOutbox::Push::gone) return false;
  if (pushed == ipc::PageOutbox::Push::first) schedule_flush(page);
  return true;
}

void WindowTransport::emit(std::string_view name, std::string payload) {
  for (const auto& page : outbox_.push_all(ipc::event_item(name, payload))) schedule_flush(page);
}

namespace {
struct Flush {
  WindowTransport* transport;
  std::string page;
};
}  // namespace

void WindowTransport::schedule_flush(const std::string& page) {
  // Default priority, so a batch goes out between other main-loop work
  // instead of waiting for the loop to be idle.
  g_idle_add_full(G_PRIORITY_DEFAULT, flush, new Flush{this, page},
                  [](gpointer p) { delete static_cast<Flush*>(p); });
}

gboolean WindowTransport::flush(gpointer data) {
  auto* f = static_cast<Flush*>(data);
  f->transport->flush_page(f->page);
  return G_SOURCE_REMOVE;
}

void WindowTransport::flush_page(const std::string& page) {
  WebKitWebView* view = nullptr;
  {
    std::lock_guard lock(m_);
    for (const auto& v : views_)
      if (v.page == page) view = v.view;
  }
  auto items = outbox_.take(page);
  if (!view || items.empty()) return;
  // The page id travels with the batch: if the view has moved on to another
  // page load meanwhile, that page drops it.
  std::string script = "window.__VANTEL_RECEIVE__&&window.__VANTEL_RECEIVE__(\"" + page + "\"," +
                       ipc::batch_text(items) + ")";
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vantel::gtk
