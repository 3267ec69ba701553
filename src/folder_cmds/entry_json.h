// FolderEntry as the pages receive it: {name, kind, size, mtime}.
#pragma once
#include "files/entry_meta.h"
#include "util/json.h"

namespace vantel::folder_cmds {

Json entry_json(const files::FolderEntry& e);

}  // namespace vantel::folder_cmds
