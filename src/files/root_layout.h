// Where, on this machine, the system keeps its own folders and where the
// user's drives appear. A record rather than constants, so the acceptance
// rules can be tried on a fake layout in a scratch folder.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vantel::files {

struct SystemLayout {
  // Refused with everything inside them.
  std::vector<std::string> system_folders;
  // Refused with everything inside them, except what lies inside the user's
  // home or on a mounted drive: image-based systems keep homes there
  // (/var/home), and removable and network drives appear there (/run/media).
  std::vector<std::string> shared_folders;
  // Folders whose every entry is the root of a drive: the folder itself,
  // anything above it and each drive's root are refused, folders on a drive
  // are the user's.
  std::vector<std::string> mount_folders;
};

// The standard layout of a Linux (or macOS) system for the user `user` with
// the numeric id `uid`; the per-user mount folders are left out when the
// user's name is unknown (empty).
SystemLayout posix_layout(std::string_view user, unsigned long uid);

// posix_layout for the user this process runs as.
SystemLayout current_user_layout();

}  // namespace vantel::files
