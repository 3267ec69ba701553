#include "host/devhost/transport.h"

#include "ipc/dispatcher.h"

namespace vantel::devhost {
namespace {

// Page loads served and not yet gone that the harness remembers; far more
// than a test keeps open, small enough that a long run stays small.
constexpr std::size_t kServedPages = 4096;

}  // namespace

Result<std::string> StreamTransport::serve_page() {
  auto id = ipc::make_run_key();  // 32 hex digits from the system's random source
  if (!id) return id;
  std::lock_guard lock(m_);
  served_.insert(*id);
  order_.push_back(*id);
  while (order_.size() > kServedPages) {
    const std::string& oldest = order_.front();
    if (!outbox.is_open(oldest)) served_.erase(oldest);
    order_.pop_front();
  }
  return id;
}

Status<> StreamTransport::accept_page(const std::string& page) {
  // Under the lock, so that a page going away at this moment is either
  // refused here or closed after it opens, never reopened for good.
  std::lock_guard lock(m_);
  if (served_.count(page) == 0) return fail("odmowa: strona nie jest już wyświetlana");
  outbox.open(page);
  return ok_status();
}

void StreamTransport::page_gone(const std::string& page) {
  {
    std::lock_guard lock(m_);
    served_.erase(page);
  }
  outbox.close(page);
}

}  // namespace vantel::devhost
