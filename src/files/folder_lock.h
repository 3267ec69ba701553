// Locks that hold across processes: a conversation or a file of a granted
// folder is changed by one page at a time, whether the other page is in
// this program, in another profile or in another copy of the program. Each
// lock is an advisory lock (flock) on a small file under ".vantel/blokady",
// which the system releases when the holder closes it or dies.
#pragma once
#include <optional>
#include <string_view>

#include "files/fd.h"
#include "files/folder_error.h"

namespace vantel::files {

// The lock named `name` (any text: "plik:notatki/a.md", "rozmowa:…") in
// the granted folder, taken without waiting: the held descriptor (closing
// it releases the lock), or nothing when someone else holds it.
FolderResult<std::optional<UniqueFd>> try_folder_lock(std::string_view root, std::string_view name);

}  // namespace vantel::files
