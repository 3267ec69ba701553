// Watching a granted folder for changes made from outside, so that the
// pages' index of it can stay current without walking it again. The core
// sees only this record; each host fills `Platform::watch_folder` with its
// system's own mechanism (inotify on Linux), or leaves it empty, and the
// pages then walk as before.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace vantel {

// What is watched: the folders a walk of `root` with these limits enters.
struct WatchScope {
  std::string root;  // the granted folder's stored path
  std::string path;  // the watched folder inside it ("" for itself); events name paths from it
  std::uint32_t max_depth = 8;
  std::vector<std::string> skip_names;
  bool skip_hidden = true;
};

// Called on the watcher's own thread, one call at a time.
struct WatchEvents {
  // Paths (relative to the root) whose entries may have changed: made,
  // written, removed, renamed, their metadata changed. For a folder among
  // them, its contents too (a folder that appears is watched before it is
  // reported, so what it holds is either listed afterwards or reported).
  std::function<void(std::vector<std::string> paths)> changed;
  // Changes were lost (the system's queue ran over); anything may have changed.
  std::function<void()> lost;
  // The watch stopped for good: the root went away, or no more folders can
  // be watched. Nothing is called after it.
  std::function<void(std::string reason)> ended;
};

// Stops on destruction; once the destructor has returned, no event
// function runs any more (unless it is destroyed from one of them).
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};

// Failure: why this folder cannot be watched (the file system gives no
// events, the system's watches are used up); the pages then walk.
using WatchFolder = std::function<Result<std::unique_ptr<FolderWatch>>(WatchScope scope, WatchEvents events)>;

// Texts of why a watch is unavailable or ended, shown nowhere but kept in
// the answers so that a test or a bench can tell.
inline constexpr const char* kWatchNoEvents = "system plików nie zgłasza zmian";
inline constexpr const char* kWatchNoWatches = "wyczerpany limit obserwowanych folderów";
inline constexpr const char* kWatchRootGone = "folder zniknął";
inline constexpr const char* kWatchStopped = "zatrzymana";
inline constexpr const char* kWatchPageGone = "strona zamknięta";
inline constexpr const char* kWatchReplaced = "zastąpiona nową";

}  // namespace vantel
