// The steps of reading a file inside a granted folder, shared by the single
// read and the batched one so that both apply the same checks in the same
// order and give the same texts.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "files/fd.h"
#include "files/folder_error.h"

namespace vantel::files {

struct OpenedFile {
  UniqueFd fd;
  struct stat st;  // of what was opened
};

// Resolves `rel` and opens the regular file there: a folder, a link, any
// other kind of entry and a file over the size limit are refused.
FolderResult<OpenedFile> open_for_reading(std::string_view root, std::string_view rel);

// Appends the file's bytes to `out`, from the current position to its end
// or until `most` bytes were appended. With `over_is_error`, content beyond
// `most` is the size-limit failure; otherwise the read just stops there.
FolderStatus read_into(OpenedFile& file, std::string_view rel, std::vector<std::uint8_t>& out, std::uint64_t most,
                       bool over_is_error);

}  // namespace vantel::files
