// The Linux watcher behind Platform::watch_folder: inotify watches on every
// folder a walk of the granted folder would enter, each added through a
// descriptor opened relative to its parent without following a link, so a
// link swapped in never gets a folder outside watched.
#pragma once
#include "lib/folder_watch.h"

namespace vantel::host {

Result<std::unique_ptr<FolderWatch>> watch_with_inotify(WatchScope scope, WatchEvents events);

}  // namespace vantel::host
