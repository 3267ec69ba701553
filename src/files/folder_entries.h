// Enumeration of one folder that is already open: the entries a page may
// see (links, names it could not pass back and entries that vanish while
// being examined are left out), with the raw metadata behind each, sorted
// by the UTF-8 bytes of their names. Shared by the single listing and the
// recursive walk so both show exactly the same entries.
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "files/entry_meta.h"
#include "files/fd.h"
#include "files/folder_error.h"
#include "util/result.h"

namespace vantel::files {

struct ListedEntry {
  FolderEntry entry;
  struct stat st;
};

// Why an entry was left out, for callers that report it.
// Why a name that is not UTF-8 is left out.
inline constexpr std::string_view kNotUtf8 =
    "nazwa nie jest zapisana w UTF-8 (np. plik z archiwum ZIP z Windows); zmień ją, by aplikacja ją widziała";

struct LeftOut {
  std::string name;
  std::string reason;
};

// A directory stream over a close-on-exec duplicate of the open folder
// `fd`, which stays open for what the caller does next (opening a child,
// say); nullptr with errno set on failure.
DIR* stream_of(int fd);

// The metadata of the entry `name` of the open folder `dir_fd` (a link
// itself, not what it names), without waiting on a file system mounted at
// that entry: a mount point comes back with the mounted file system's
// device and the attributes the system already holds for it, so callers
// recognise it by its device. Any other entry is asked of its file system
// again when `ask_again` (a folder on a network or user-space file system,
// whose held attributes may be old). False with errno set when it cannot be
// had.
bool stat_entry(int dir_fd, const char* name, dev_t folder_device, bool ask_again, struct stat& st);

// `fd` is an open folder descriptor, left open. On failure the errno of the enumeration. When `left_out` is given,
// links and refused names that are valid UTF-8 are recorded there.
Result<std::vector<ListedEntry>, int> read_folder(int fd, std::vector<LeftOut>* left_out = nullptr);

// The folder `rel` names, checked and opened for enumeration as the single
// listing does (a file there, a link on the path, a missing entry refused).
FolderResult<UniqueFd> open_listing(std::string_view root, std::string_view rel);

}  // namespace vantel::files
