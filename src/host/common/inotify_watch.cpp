#include "host/common/inotify_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "files/fd.h"
#include "files/folder_entries.h"
#include "files/name_rules.h"
#include "files/open_root.h"

namespace vantel::host {
namespace {

using files::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Changes come in bursts (an editor's save, an archive unpacked): they are
// gathered until the folder has been quiet this long, but never held longer
// than the second figure, so an outside change reaches the page well within
// a tenth of a second.
constexpr auto kQuiet = std::chrono::milliseconds(15);
constexpr auto kHoldAtMost = std::chrono::milliseconds(60);

// File systems whose changes made elsewhere (another machine, a user-space
// driver) never raise an event here: watching them would show a stale index.
bool gives_no_events(long type) {
  if (type == -1) return true;
  switch (static_cast<unsigned long>(type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
    case 0x65735546:  // FUSE (sshfs, rclone, gvfs …)
    case 0x01021997:  // 9p
    case 0x00C36400:  // Ceph
    case 0x19830326:  // fhgfs
    case 0x013111A8:  // ibrix
    case 0x6B414653:  // AFS
    case 0x5346414F:  // OpenAFS
      return true;
    default: return false;
  }
}

std::string joined(const std::string& prefix, std::string_view name) {
  return prefix.empty() ? std::string(name) : prefix + "/" + std::string(name);
}

std::uint32_t depth_of(const std::string& path) {
  return path.empty() ? 0 : static_cast<std::uint32_t>(std::count(path.begin(), path.end(), '/') + 1);
}

// The granted folder, reached without links, opened for listing (the
// root's own descriptor is a path-only one).
UniqueFd open_root(const std::string& root) {
  auto fd = files::open_granted_root(root);
  if (!fd) return UniqueFd();
  return UniqueFd(::openat(fd->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The folder `in_watched` (from the watched folder) opened from the granted
// root, one name at a time and never through a link.
UniqueFd open_watched(const WatchScope& scope, const std::string& in_watched) {
  const std::string rel = scope.path.empty()   ? in_watched
                          : in_watched.empty() ? scope.path
                                               : scope.path + "/" + in_watched;
  UniqueFd at = open_root(scope.root);
  if (!at.valid()) return at;
  std::size_t start = 0;
  while (!rel.empty() && start <= rel.size()) {
    auto end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string name = rel.substr(start, end - start);
    UniqueFd next(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return UniqueFd();
    at = std::move(next);
    start = end + 1;
  }
  return at;
}

class Watcher {
 public:
  Watcher(WatchScope scope, WatchEvents events, UniqueFd ino, UniqueFd stop, InotifyCalls calls)
      : scope_(std::move(scope)),
        events_(std::move(events)),
        ino_(std::move(ino)),
        stop_(std::move(stop)),
        calls_(std::move(calls)) {}

  // Watches the tree; false with the reason when it cannot be watched whole.
  bool start(int root_fd, std::string& why) {
    if (!add_tree(root_fd, "")) {
      why = limit_hit_ ? kWatchNoWatches : kWatchRootGone;
      return false;
    }
    root_wd_ = wd_of_root_;
    return true;
  }

  void signal_stop() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_.get(), &one, sizeof one);
  }

  void run() {
    std::set<std::string> pending;
    Clock::time_point first{}, last{};
    bool lost = false;
    alignas(inotify_event) char buf[64 * 1024];
    while (true) {
      int timeout = -1;
      if (!pending.empty() || lost) {
        auto now = Clock::now();
        auto until = std::min(last + kQuiet, first + kHoldAtMost);
        timeout =
            until <= now ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
      }
      pollfd fds[2] = {{ino_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno == EINTR) continue;
      if (fds[1].revents) return;
      if (n == 0) {
        if (lost) {
          lost = false;
          pending.clear();
          if (!rewatch()) return;
          events_.lost();
        } else {
          events_.changed(std::vector<std::string>(pending.begin(), pending.end()));
          pending.clear();
        }
        continue;
      }
      ssize_t got = calls_.read_events(ino_.get(), buf, sizeof buf);
      if (got <= 0) {
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        events_.ended(kWatchRootGone);
        return;
      }
      auto now = Clock::now();
      if (pending.empty() && !lost) first = now;
      last = now;
      for (char* p = buf; p < buf + got;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
          lost = true;
          continue;
        }
        if (!take(*ev, pending)) {
          events_.ended(limit_hit_ ? kWatchNoWatches : kWatchRootGone);
          return;
        }
      }
    }
  }

 private:
  // One event; false when the watch cannot go on.
  bool take(const inotify_event& ev, std::set<std::string>& pending) {
    auto it = paths_.find(ev.wd);
    if (it == paths_.end()) return true;
    if (ev.mask & IN_IGNORED) {
      if (ev.wd == root_wd_) return false;
      paths_.erase(it);
      return true;
    }
    const std::string dir = it->second;
    if (ev.wd == root_wd_ && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) return false;
    if (ev.len == 0 || ev.name[0] == '\0') {
      // The folder's own metadata; its parent's event names it.
      if (!dir.empty() && (ev.mask & IN_ATTRIB)) pending.insert(dir);
      return true;
    }
    std::string path = joined(dir, ev.name);
    pending.insert(path);
    if (!(ev.mask & IN_ISDIR)) return true;
    if (ev.mask & (IN_MOVED_FROM | IN_DELETE)) forget_under(path);
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) return watch_new(path);
    return true;
  }

  bool enters(std::string_view name, std::uint32_t depth) const {
    if (depth + 1 >= scope_.max_depth) return false;
    if (scope_.skip_hidden && name.starts_with('.')) return false;
    if (std::find(scope_.skip_names.begin(), scope_.skip_names.end(), name) != scope_.skip_names.end()) return false;
    return static_cast<bool>(files::check_name(name));
  }

  // A folder that appeared (made, or moved in from elsewhere): watched with
  // everything below it before it is reported.
  bool watch_new(const std::string& path) {
    auto slash = path.rfind('/');
    std::string_view name =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    if (!enters(name, depth_of(path) - 1)) return true;
    auto fd = open_folder(path);
    if (!fd.valid()) return true;  // gone again, or a link by now: nothing to watch
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_dev != device_) return true;  // a mount by now
    forget_under(path);
    return add_tree(fd.get(), path) || !limit_hit_;
  }

  // The folder `rel` (from the watched folder), reached from the granted root.
  UniqueFd open_folder(const std::string& rel) { return open_watched(scope_, rel); }

  // Adds a watch on the open folder `fd` (at `rel`) and on every folder
  // below it that a walk would enter. The watch goes on the descriptor's own
  // folder through /proc, never on a path that a link could redirect.
  bool add_tree(int fd, const std::string& rel) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    int wd = calls_.add_watch(ino_.get(), proc.c_str(), kMask);
    if (wd < 0) {
      if (errno == ENOSPC || errno == ENOMEM) {
        limit_hit_ = true;
        return false;
      }
      return !rel.empty();  // a sub-folder that went away meanwhile
    }
    if (rel.empty()) {
      wd_of_root_ = wd;
      struct stat own {};
      if (::fstat(fd, &own) == 0) device_ = own.st_dev;
    }
    paths_[wd] = rel;
    auto listed = files::read_folder(fd);
    if (!listed) return true;
    const std::uint32_t depth = depth_of(rel);
    for (const auto& item : *listed) {
      if (!item.entry.directory || !enters(item.entry.name, depth)) continue;
      // Mounts inside the folder are not entered, as the walk does not
      // enter them: one that stops answering would hold the watcher.
      if (item.st.st_dev != device_) continue;
      UniqueFd child(::openat(fd, item.entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid()) continue;
      if (!add_tree(child.get(), joined(rel, item.entry.name))) return false;
    }
    return true;
  }

  // Forgets the watches of `path` and below (a folder moved away: its
  // watches would go on reporting under a name it no longer has).
  void forget_under(const std::string& path) {
    const std::string prefix = path + "/";
    for (auto it = paths_.begin(); it != paths_.end();) {
      if (it->second == path || it->second.starts_with(prefix)) {
        ::inotify_rm_watch(ino_.get(), it->first);
        it = paths_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // After lost events: folders made meanwhile were never watched, so the
  // whole tree is watched again (folders already watched keep their watch).
  bool rewatch() {
    auto root = open_folder("");
    if (!root.valid()) {
      events_.ended(kWatchRootGone);
      return false;
    }
    paths_.clear();
    if (!add_tree(root.get(), "")) {
      events_.ended(limit_hit_ ? kWatchNoWatches : kWatchRootGone);
      return false;
    }
    root_wd_ = wd_of_root_;
    return true;
  }

  WatchScope scope_;
  WatchEvents events_;
  UniqueFd ino_, stop_;
  InotifyCalls calls_;
  std::unordered_map<int, std::string> paths_;
  int root_wd_ = -1, wd_of_root_ = -1;
  dev_t device_ = 0;  // the watched folder's file system
  bool limit_hit_ = false;
};

class InotifyWatch : public FolderWatch {
 public:
  explicit InotifyWatch(std::shared_ptr<Watcher> w) : watcher_(std::move(w)) {
    thread_ = std::thread([w = watcher_] { w->run(); });
  }
  ~InotifyWatch() override {
    watcher_->signal_stop();
    // Ended from inside one of its own event functions: it returns to a
    // loop that sees the stop at once, and owns what it uses.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }

 private:
  std::shared_ptr<Watcher> watcher_;
  std::thread thread_;
};

}  // namespace

InotifyCalls system_inotify_calls() {
  InotifyCalls c;
  c.add_watch = [](int ino, const char* path, std::uint32_t mask) { return ::inotify_add_watch(ino, path, mask); };
  c.read_events = [](int ino, void* buf, std::size_t size) { return ::read(ino, buf, size); };
  c.fs_type = [](int fd) -> long {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return -1;
    return static_cast<long>(fs.f_type);
  };
  return c;
}

Result<std::unique_ptr<FolderWatch>> watch_with_inotify(WatchScope scope, WatchEvents events) {
  return watch_with_inotify(std::move(scope), std::move(events), system_inotify_calls());
}

Result<std::unique_ptr<FolderWatch>> watch_with_inotify(WatchScope scope, WatchEvents events, InotifyCalls calls) {
  UniqueFd root = open_watched(scope, "");
  if (!root.valid()) return fail(kWatchRootGone);
  if (gives_no_events(calls.fs_type(root.get()))) return fail(kWatchNoEvents);
  UniqueFd ino(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!ino.valid()) return fail(errno == EMFILE ? kWatchNoWatches : std::strerror(errno));
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.valid()) return fail(std::strerror(errno));
  auto w =
      std::make_shared<Watcher>(std::move(scope), std::move(events), std::move(ino), std::move(stop), std::move(calls));
  std::string why;
  if (!w->start(root.get(), why)) return fail(why);
  return std::unique_ptr<FolderWatch>(std::make_unique<InotifyWatch>(std::move(w)));
}

}  // namespace vantel::host
