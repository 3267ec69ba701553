// The first half of every write: the new content complete on the device
// under a temporary name beside the target, before anything touches the
// target itself.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "util/result.h"

namespace vantel::files {

// Writes `content` to a fresh temporary file in `dir` named after `name`,
// flushed and closed; a file already at `name` lends it its owner and
// permission bits. Where the file system allows, the file has no name until
// it is complete (a kill mid-write leaves nothing). The temporary name, or
// the errno of the failing step (the temporary file is then gone).
Result<std::string, int> write_temp(int dir, const std::string& name, std::span<const std::uint8_t> content);

}  // namespace vantel::files
