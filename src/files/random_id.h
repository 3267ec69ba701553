// Random version-4 UUIDs from the system's secure random source, written as
// 32 lower-case hex digits without hyphens: granted-folder identifiers and
// the unique part of temporary write files.
#pragma once
#include <string>

#include "util/result.h"

namespace vantel::files {

// The error is the errno of the random source.
Result<std::string, int> random_uuid_hex();

}  // namespace vantel::files
