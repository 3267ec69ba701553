// The Linux watcher behind Platform::watch_folder: inotify watches on every
// folder a walk of the granted folder would enter, each added through a
// descriptor opened relative to its parent without following a link, so a
// link swapped in never gets a folder outside watched.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>

#include "lib/folder_watch.h"

namespace vantel::host {

// The three points where the watcher meets the system, so that tests can
// play what a test machine will not do on demand: a queue that runs over,
// watches that run out, a file system that gives no events.
struct InotifyCalls {
  // inotify_add_watch: a watch descriptor, or -1 with errno set.
  std::function<int(int ino, const char* path, std::uint32_t mask)> add_watch;
  // read of the inotify descriptor: bytes of events, or -1 with errno set.
  std::function<ssize_t(int ino, void* buf, std::size_t size)> read_events;
  // The file system type of the open folder (statfs f_type), or -1.
  std::function<long(int fd)> fs_type;
};

// The system's own calls.
InotifyCalls system_inotify_calls();

Result<std::unique_ptr<FolderWatch>> watch_with_inotify(WatchScope scope, WatchEvents events);
Result<std::unique_ptr<FolderWatch>> watch_with_inotify(WatchScope scope, WatchEvents events, InotifyCalls calls);

}  // namespace vantel::host
