// The rule every path segment must pass: a name that is valid on every
// system the pages may be used from, Windows included.
#pragma once
#include <string_view>

#include "files/folder_error.h"

namespace vantel::files {

// Valid, or a TypeError naming the first rule the name breaks.
FolderStatus check_name(std::string_view name);

}  // namespace vantel::files
