// Messages shared by several folder operations.
#pragma once
#include <string>
#include <string_view>

#include "files/folder_error.h"

namespace vantel::files {

inline FolderError is_file_not_folder(std::string_view rel) {
  return {ErrorKind::type_mismatch, quoted(rel) + " to plik, nie folder"};
}
inline FolderError is_folder_not_file(std::string_view rel) {
  return {ErrorKind::type_mismatch, quoted(rel) + " to folder, nie plik"};
}
// Neither a file nor a folder, hence not_allowed instead of the type_mismatch used above.
inline FolderError not_regular_file(std::string_view rel) {
  return {ErrorKind::not_allowed, quoted(rel) + " nie jest zwykłym plikiem"};
}
// Takes no path: the granted folder's relative path is empty and would show as bare quotation
// marks.
inline FolderError root_is_not_file() { return {ErrorKind::type_mismatch, "folder nie jest plikiem"}; }
inline FolderError content_over_limit() { return {ErrorKind::quota_exceeded, "plik ma ponad 100 MB"}; }
// Worded and unquoted as io_failure words ENOENT, so a missing entry reads the same whichever
// check finds it.
inline FolderError nothing_there(std::string_view rel) { return {ErrorKind::not_found, "nie ma: " + std::string(rel)}; }

}  // namespace vantel::files
