// The desktop services the core needs, as a small record of functions the
// window host fills in (GTK/GIO here; another host fills the same record;
// the system calls of the folder code and the random source have seams of
// their own in src/files and src/util). Keeping them behind this record keeps the core free of GLib and
// lets tests observe what the core asked of the platform.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/folder_watch.h"
#include "util/result.h"

namespace vantel {

struct Platform {
  std::filesystem::path roaming_data_dir;  // per-user config folder (database lives below it)
  std::filesystem::path local_data_dir;    // per-user data folder (web view profile)
  std::filesystem::path home_dir;          // the user's profile folder
  // The Downloads folder, or nothing when the desktop does not define one.
  std::function<std::optional<std::filesystem::path>()> downloads_dir;
  // Hands an address to the system's default handler for its scheme.
  std::function<Status<>(const std::string& uri)> open_uri;
  // Shows the native folder dialog on the UI thread and blocks the calling
  // worker until the user answers: the chosen folder, or nothing on cancel.
  std::function<Result<std::optional<std::filesystem::path>>()> pick_folder;
  // The desktop's proxy for an address: "" for a direct connection, or a
  // proxy URL curl understands. Consulted only when no proxy variable is set.
  std::function<std::string(const std::string& url)> system_proxy;
  // Watches a granted folder for outside changes (empty: this host cannot,
  // and the pages walk the folder instead).
  WatchFolder watch_folder;
  // Gives the allocator's free memory back to the system; called after a
  // command that built a large answer (empty: nothing to do).
  std::function<void()> release_memory;
};

}  // namespace vantel
