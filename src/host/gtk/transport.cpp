#include "host/gtk/transport.h"

#include <algorithm>

namespace vantel::gtk {
namespace {
// About a window's worth of one stream in Base64, so one slice is a few
// milliseconds of the page's time.
constexpr std::size_t kSliceBytes = 2u << 20;
}  // namespace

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
      // A late call of the load the view has just left must not take the
      // new load's place.
      if (!outbox_.open(page)) return fail("odmowa: strona nie jest już wyświetlana");
      v.page = page;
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

bool WindowTransport::deliver(const std::string& page, std::uint32_t channel, std::uint64_t index, std::string json) {
  auto pushed = outbox_.push(page, ipc::channel_item(channel, index, json));
  if (pushed == ipc::PageOutbox::Push::gone || pushed == ipc::PageOutbox::Push::full) return false;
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
  g_idle_add_full(G_PRIORITY_DEFAULT, flush, new Flush{this, page}, [](gpointer p) { delete static_cast<Flush*>(p); });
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
  // In slices, each its own evaluation: a page's backlog never holds the
  // main thread (and the page's own reading) in one long script, and what
  // comes after it, a cancel's effect included, is not stuck behind it.
  bool more = false;
  auto items = outbox_.take_some(page, kSliceBytes, more);
  if (more) schedule_flush(page);
  if (!view || items.empty()) return;
  // The page id travels with the batch: if the view has moved on to another
  // page load meanwhile, that page drops it.
  std::string batch = ipc::batch_text(items);
  if (!g_utf8_validate(batch.data(), static_cast<gssize>(batch.size()), nullptr)) {
    std::string script = "window.__VANTEL_RECEIVE__&&window.__VANTEL_RECEIVE__(\"" + page + "\"," + batch + ")";
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return;
  }
  // One function text for every batch, the batch its argument: with a
  // script text of its own per batch the web process kept growing with the
  // texts it was sent (the engine keeping each distinct program it
  // compiled, as far as we can tell), several times faster than with this.
  static constexpr const char kReceive[] = "const r = window.__VANTEL_RECEIVE__; if (r) r(page, JSON.parse(batch));";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "page", g_variant_new_string(page.c_str()));
  g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_take_string(g_strndup(batch.data(), batch.size())));
  webkit_web_view_call_async_javascript_function(view, kReceive, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace vantel::gtk
