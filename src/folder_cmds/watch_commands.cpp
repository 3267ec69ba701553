// folder_watch and folder_unwatch: the page's index of a granted folder kept
// current from the host's watcher instead of walking the folder again. The
// watcher only says which paths may have changed; every path is then looked
// at here through the same checks as the single commands (never through a
// link, names the pages can use), so a change is reported exactly as a walk
// made at that moment would list it, and nothing outside the folder is ever
// named. Message format in docs/folder-batch.md.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "files/entry_meta.h"
#include "files/folder_entries.h"
#include "files/resolve_path.h"
#include "files/walk_tree.h"
#include "folder_cmds/folder_commands.h"
#include "folder_cmds/registry.h"
#include "folder_cmds/walk_answer.h"
#include "folder_cmds/worker_frame.h"
#include "lib/folder_watch.h"
#include "lib/platform.h"
#include "util/json_text.h"

namespace vantel::folder_cmds {
namespace {

struct WatchKey {
  std::string page;
  std::uint32_t id;
  auto operator<=>(const WatchKey&) const = default;
};

// The running watches of every page, under one lock, each with the answer
// of its folder_watch call: the call stays open while the watch runs, so the
// page keeps the watch's channel, and is answered when the watch stops. A
// watch is destroyed outside the lock: its destructor waits for its thread,
// which may be waiting for this lock itself.
class Watches {
 public:
  struct Running {
    std::unique_ptr<FolderWatch> watch;
    ipc::Respond respond;
    std::string root;
  };

  // A watch's place is taken before it starts, so its first events, which
  // may come before the host has returned it, are not taken for a stopped
  // watch's.
  // A page watches a granted folder once: a new watch in it (of it or of a
  // folder inside) replaces the old one, whose call is answered then. A page
  // that made a new store for the folder would otherwise keep one open call
  // per store, and a browser opens only a few connections per host.
  std::uint32_t reserve(const std::string& page, const std::string& root, ipc::Respond respond) {
    std::vector<std::uint32_t> replaced;
    std::uint32_t id;
    {
      std::lock_guard lock(m_);
      for (const auto& [key, r] : running_)
        if (key.page == page && r.root == root) replaced.push_back(key.id);
      id = ++last_;
      running_[{page, id}] = Running{nullptr, std::move(respond), root};
    }
    for (auto old : replaced) stop(page, old, kWatchReplaced);
    return id;
  }
  // False when it was stopped meanwhile (the page went away): `w` is then
  // stopped here too.
  bool fill(const std::string& page, std::uint32_t id, std::unique_ptr<FolderWatch> w) {
    std::lock_guard lock(m_);
    auto it = running_.find({page, id});
    if (it == running_.end()) return false;
    it->second.watch = std::move(w);
    return true;
  }
  bool running(const std::string& page, std::uint32_t id) {
    std::lock_guard lock(m_);
    return running_.count({page, id}) != 0;
  }
  // Stops the watch and answers its call with `reason`; false when it was
  // not running.
  bool stop(const std::string& page, std::uint32_t id, std::string_view reason) {
    Running r;
    {
      std::lock_guard lock(m_);
      auto it = running_.find({page, id});
      if (it == running_.end()) return false;
      r = std::move(it->second);
      running_.erase(it);
    }
    r.watch.reset();
    r.respond(ipc::Value{Json{{"ended", reason}}});
    return true;
  }
  void stop_page(const std::string& page) {
    std::vector<Running> gone;
    {
      std::lock_guard lock(m_);
      for (auto it = running_.begin(); it != running_.end();) {
        if (it->first.page == page) {
          gone.push_back(std::move(it->second));
          it = running_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& r : gone) {
      r.watch.reset();
      r.respond(ipc::Value{Json{{"ended", kWatchPageGone}}});
    }
  }
  ~Watches() {
    for (auto& [key, r] : running_) r.watch.reset();
  }

 private:
  std::mutex m_;
  std::map<WatchKey, Running> running_;
  std::uint32_t last_ = 0;
};

struct Scope {
  std::string root;
  std::string path;  // the watched folder; the messages name paths from it
  files::WalkLimits limits;

  std::string from_root(const std::string& p) const { return path.empty() ? p : path + "/" + p; }
};

std::uint32_t depth_of(const std::string& path) {
  return static_cast<std::uint32_t>(std::count(path.begin(), path.end(), '/') + 1);
}

bool passed_over(const files::WalkLimits& limits, const std::string& path) {
  auto slash = path.rfind('/');
  std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (limits.skip_hidden && name.starts_with('.')) return true;
  return std::find(limits.skip_names.begin(), limits.skip_names.end(), name) != limits.skip_names.end();
}

bool under_any(const std::set<std::string>& folders, const std::string& path) {
  for (auto slash = path.rfind('/'); slash != std::string::npos; slash = path.rfind('/', slash - 1)) {
    if (folders.count(path.substr(0, slash))) return true;
    if (slash == 0) break;
  }
  return false;
}

// The message for paths that may have changed: each looked at now; a folder
// among them listed whole, as the walk would list it.
std::string describe_changes(const Scope& scope, std::vector<std::string> paths) {
  std::string gone = "[";
  std::set<std::string> folders;
  WalkAnswer found;
  files::WalkResult merged;
  std::vector<std::pair<std::string, std::pair<files::FolderEntry, struct stat>>> seen;
  for (auto& path : paths) {
    auto resolved = files::resolve_path(scope.root, scope.from_root(path));
    struct stat st;
    std::optional<files::FolderEntry> meta;
    if (resolved && !resolved->is_root() && files::query_entry(*resolved, st) == 0)
      meta = files::entry_meta(resolved->leaf(), st);
    if (!meta) {
      if (gone.size() > 1) gone.push_back(',');
      append_json_string(gone, path);
      continue;
    }
    if (meta->directory) folders.insert(path);
    seen.push_back({std::move(path), {std::move(*meta), st}});
  }
  gone.push_back(']');
  std::string listed = "[";
  for (auto& [path, item] : seen) {
    if (under_any(folders, path)) continue;  // the folder's own listing has it
    found.set_prefix("");
    found.entry(path, item.first, item.second);
    if (!item.first.directory) continue;
    const std::uint32_t depth = depth_of(path);
    // A folder the walk would list but not enter is reported alone.
    if (passed_over(scope.limits, path) || depth >= scope.limits.max_depth) continue;
    files::WalkLimits limits = scope.limits;
    limits.max_depth = scope.limits.max_depth - depth;
    found.set_prefix(path);
    auto walked = files::walk_tree(scope.root, scope.from_root(path), limits, &found);
    if (!walked) continue;  // gone again: its own event follows
    if (listed.size() > 1) listed.push_back(',');
    append_json_string(listed, path);
    for (auto& s : walked->skipped) merged.skipped.push_back({path + "/" + s.path, std::move(s.reason), s.failure});
    merged.met += walked->met;
    merged.complete = merged.complete && walked->complete;
  }
  listed.push_back(']');
  merged.met = found.count();
  std::string out = "{\"gone\":";
  out += gone;
  out += ",\"folders\":";
  out += listed;
  out += ",\"found\":";
  ipc::Bytes listing = found.finish(merged);
  out.append(listing.begin(), listing.end());
  out += '}';
  return out;
}

Result<files::WalkLimits> limits_of(ipc::Invocation& inv) {
  files::WalkLimits limits;
  if (auto it = inv.args.find("max_depth"); it != inv.args.end() && !it->is_null()) {
    auto v = ipc::arg_u32(inv, "max_depth");
    if (!v) return fail(v.error());
    limits.max_depth = *v;
  }
  if (auto it = inv.args.find("max_entries"); it != inv.args.end() && !it->is_null()) {
    auto v = ipc::arg_u32(inv, "max_entries");
    if (!v) return fail(v.error());
    limits.max_entries = *v;
  }
  if (auto it = inv.args.find("skip_names"); it != inv.args.end() && !it->is_null()) {
    if (!it->is_array()) return fail(ipc::invalid_args(inv.command, "skip_names", "invalid type, expected a sequence"));
    for (const auto& v : *it) {
      if (!v.is_string())
        return fail(ipc::invalid_args(inv.command, "skip_names", "invalid type, expected a sequence of strings"));
      limits.skip_names.push_back(v.get<std::string>());
    }
  }
  if (auto it = inv.args.find("skip_hidden"); it != inv.args.end() && !it->is_null()) {
    auto v = ipc::arg_bool(inv, "skip_hidden");
    if (!v) return fail(v.error());
    limits.skip_hidden = *v;
  }
  return limits;
}

// Answers at once when no watch can run (or it could not start); otherwise
// the first message on the channel says the watch is live and names it, and
// the call is answered only when the watch stops.
void folder_watch(const Platform& platform, AppState* state, Watches& watches, ipc::Invocation& inv,
                  ipc::Respond respond) {
  auto id = ipc::arg_string(inv, "root");
  if (!id) return respond(fail(id.error()));
  auto channel = ipc::arg_channel(inv, "onChange");
  if (!channel) return respond(fail(channel.error()));
  auto limits = limits_of(inv);
  if (!limits) return respond(fail(limits.error()));
  std::string rel;
  if (auto it = inv.args.find("path"); it != inv.args.end() && !it->is_null()) {
    auto p = ipc::arg_string(inv, "path");
    if (!p) return respond(fail(p.error()));
    rel = *p;
  }
  auto root = lookup_root(state, *id);
  if (!root) return respond(fail(root.error()));
  // The watched folder fails as its own listing would.
  if (auto listing = files::open_listing(*root, rel); !listing) return respond(folder_failure(listing.error()));
  if (!platform.watch_folder) return respond(ipc::Value{Json{{"live", false}, {"reason", kWatchNoEvents}}});

  auto scope = std::make_shared<Scope>(Scope{*root, rel, *limits});
  const std::string page = inv.page;
  ipc::Channel ch = *channel;
  const std::uint32_t wid = watches.reserve(page, *root, respond);
  // A page that is gone, or a watch that ended, stops it; stopping from the
  // watcher's own thread is allowed by the watch.
  auto send = [&watches, ch, page, wid](std::string text) {
    if (!ch.send_text(std::move(text))) watches.stop(page, wid, kWatchPageGone);
  };
  // The first message says the watch runs, and the page walks on it; so it
  // goes only once the watches are in place, or a change made between the
  // page's walk and the watcher's first look would never be reported.
  // Whatever the watcher reports before that waits for it, in order.
  struct Opening {
    std::mutex m;
    bool open = false;
    std::vector<std::string> early;
  };
  auto opening = std::make_shared<Opening>();
  auto ordered = [opening, send](std::string text) {
    {
      std::lock_guard lock(opening->m);
      if (!opening->open) {
        opening->early.push_back(std::move(text));
        return;
      }
    }
    send(std::move(text));
  };
  WatchEvents events;
  events.changed = [scope, ordered, &watches, page, wid](std::vector<std::string> paths) {
    if (!watches.running(page, wid)) return;
    ordered(describe_changes(*scope, std::move(paths)));
  };
  events.lost = [ordered, &watches, page, wid] {
    if (watches.running(page, wid)) ordered("{\"rescan\":true}");
  };
  events.ended = [&watches, page, wid](std::string reason) { watches.stop(page, wid, reason); };
  WatchScope ws{*root, rel, limits->max_depth, limits->skip_names, limits->skip_hidden};
  auto started = platform.watch_folder(std::move(ws), std::move(events));
  if (!started) {
    watches.stop(page, wid, started.error());
    return;
  }
  watches.fill(page, wid, std::move(*started));
  // Sent without holding the lock: a send that finds the page gone stops the
  // watch, which waits for the watcher's thread.
  send(Json{{"live", true}, {"watch", wid}}.dump());
  while (true) {
    std::vector<std::string> batch;
    {
      std::lock_guard lock(opening->m);
      if (opening->early.empty()) {
        opening->open = true;
        break;
      }
      batch.swap(opening->early);
    }
    for (auto& text : batch) send(std::move(text));
  }
}

ipc::Outcome folder_unwatch(Watches& watches, ipc::Invocation& inv) {
  auto id = ipc::arg_u32(inv, "watch");
  if (!id) return fail(id.error());
  return ipc::Value{Json(watches.stop(inv.page, *id, kWatchStopped))};
}

}  // namespace

void register_watch_commands(ipc::Dispatcher& dispatcher, const PickServices& services) {
  // Owned by the two commands, so the watches stop when the dispatcher
  // that runs them goes; the page-gone watcher only borrows them.
  auto watches = std::make_shared<Watches>();
  const Platform& platform = services.platform;
  Slot<AppState> state = services.state;
  auto watch =
      ipc::deferred_command("folder_watch", [&platform, state, watches](ipc::Invocation& inv, ipc::Respond respond) {
        auto once = std::make_shared<std::atomic<bool>>(false);
        ipc::Respond guarded = [respond, once](ipc::Outcome out) {
          if (!once->exchange(true)) respond(std::move(out));
        };
        try {
          folder_watch(platform, state.get().get(), *watches, inv, guarded);
        } catch (const std::exception& e) {
          guarded(fail(task_failure(e.what())));
        }
      });
  watch.lane = ipc::Lane::folder;
  dispatcher.add(std::move(watch));
  ipc::Command unwatch;
  unwatch.name = "folder_unwatch";
  unwatch.kind = ipc::Kind::async;
  unwatch.lane = ipc::Lane::folder;
  unwatch.run = [watches](ipc::Invocation& inv) { return run_guarded([&] { return folder_unwatch(*watches, inv); }); };
  dispatcher.add(std::move(unwatch));
  if (ipc::HostPort* host = dispatcher.host()) {
    host->watch_pages([weak = std::weak_ptr<Watches>(watches)](const std::string& page) {
      if (auto w = weak.lock()) w->stop_page(page);
    });
  }
}

}  // namespace vantel::folder_cmds
