// folder_lock and folder_unlock: the cross-process locks of
// files/folder_lock.h for the page. A lock is taken without waiting (the
// page retries after a pause, so a held lock never ties up a worker) and
// belongs to the page load that took it: when that page goes away, its
// locks are released, as the system releases them when the program ends.
#include <map>
#include <mutex>

#include "files/folder_lock.h"
#include "files/random_id.h"
#include "folder_cmds/folder_commands.h"
#include "folder_cmds/registry.h"
#include "folder_cmds/worker_frame.h"
#include "ipc/host_port.h"

namespace vantel::folder_cmds {
namespace {

struct HeldLock {
  std::string page;
  files::UniqueFd fd;
};

struct Locks {
  std::mutex lock;
  std::map<std::string, HeldLock> held;  // by id

  void drop_page(const std::string& page) {
    std::lock_guard<std::mutex> hold(lock);
    for (auto it = held.begin(); it != held.end();) it = it->second.page == page ? held.erase(it) : std::next(it);
  }
};

ipc::Outcome folder_lock(AppState* state, Locks& locks, ipc::Invocation& inv) {
  auto id = ipc::arg_string(inv, "root");
  if (!id) return fail(id.error());
  auto name = ipc::arg_string(inv, "name");
  if (!name) return fail(name.error());
  auto root = lookup_root(state, *id);
  if (!root) return fail(root.error());
  auto taken = files::try_folder_lock(*root, *name);
  if (!taken) return folder_failure(taken.error());
  if (!*taken) return ipc::Value{Json{{"busy", true}}};
  auto lock_id = files::random_uuid_hex();
  if (!lock_id) return fail("NotReadableError: nie można wylosować identyfikatora blokady");
  std::lock_guard<std::mutex> hold(locks.lock);
  locks.held[*lock_id] = HeldLock{inv.page, std::move(**taken)};
  return ipc::Value{Json{{"id", *lock_id}}};
}

ipc::Outcome folder_unlock(Locks& locks, ipc::Invocation& inv) {
  auto id = ipc::arg_string(inv, "id");
  if (!id) return fail(id.error());
  std::lock_guard<std::mutex> hold(locks.lock);
  auto it = locks.held.find(*id);
  // Only the page that took it may let it go.
  if (it != locks.held.end() && it->second.page == inv.page) locks.held.erase(it);
  return ipc::Value{Json(nullptr)};
}

}  // namespace

void register_lock_commands(ipc::Dispatcher& dispatcher, Slot<AppState> state) {
  auto locks = std::make_shared<Locks>();
  ipc::Command lock;
  lock.name = "folder_lock";
  lock.kind = ipc::Kind::async;
  lock.lane = ipc::Lane::folder;
  lock.run = [state, locks](ipc::Invocation& inv) {
    return run_guarded([&] { return folder_lock(state.get().get(), *locks, inv); });
  };
  dispatcher.add(std::move(lock));
  ipc::Command unlock;
  unlock.name = "folder_unlock";
  unlock.kind = ipc::Kind::async;
  unlock.lane = ipc::Lane::folder;
  unlock.run = [locks](ipc::Invocation& inv) { return run_guarded([&] { return folder_unlock(*locks, inv); }); };
  dispatcher.add(std::move(unlock));
  if (ipc::HostPort* host = dispatcher.host()) {
    host->watch_pages([weak = std::weak_ptr<Locks>(locks)](const std::string& page) {
      if (auto l = weak.lock()) l->drop_page(page);
    });
  }
}

}  // namespace vantel::folder_cmds
