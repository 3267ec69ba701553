// Opening a granted folder by its stored path. The stored path is the
// canonical one from the moment of the grant, so no component of it is a
// link; one that has become a link since (the folder removed and a link to
// elsewhere put in its place) means the path no longer leads to the folder
// that was granted, and is refused rather than followed.
#pragma once
#include <string_view>

#include "files/fd.h"
#include "files/folder_error.h"

namespace vantel::files {

// A descriptor (O_PATH) of the granted folder, each component of `root`
// opened relative to the one before without following links.
FolderResult<UniqueFd> open_granted_root(std::string_view root);

}  // namespace vantel::files
