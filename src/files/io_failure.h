// Translation of a system error into the folder error the page sees.
#pragma once
#include <string>
#include <string_view>

#include "files/folder_error.h"

namespace vantel::files {

// Subjects for the two entries that are not named by a relative path.
inline constexpr std::string_view kRootSubject = "wskazany folder";
inline constexpr std::string_view kParentSubject = "folder nadrzędny";

// What a failure names: the relative path, or for the empty path the
// granted folder itself.
inline std::string_view subject_of(std::string_view rel) { return rel.empty() ? kRootSubject : rel; }

// `err` is an errno value; `subject` names what was being reached.
FolderError io_failure(int err, std::string_view subject);
// A Polish text for `err`, then the system's message and " os error N" in
// parentheses: "brak miejsca na dysku (No space left on device, os error 28)".
std::string os_error_text(int err);

}  // namespace vantel::files
