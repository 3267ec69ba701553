/*
 * Builds the text of a folder failure: render joins the name chosen by kind_name to the message,
 * and quoted prepares names for use within messages.
 */
#include "files/folder_error.h"

namespace vantel::files {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::type_error: return "TypeError";
    case ErrorKind::not_found: return "NotFoundError";
    case ErrorKind::type_mismatch: return "TypeMismatchError";
    case ErrorKind::invalid_modification: return "InvalidModificationError";
    case ErrorKind::not_allowed: return "NotAllowedError";
    case ErrorKind::quota_exceeded: return "QuotaExceededError";
    case ErrorKind::not_readable: return "NotReadableError";
  }
  // Reached only by a value outside the enumerators; leaving out a default lets the compiler warn
  // when a new kind has no name.
  return "NotReadableError";
}

std::string render(const FolderError& error) {
  std::string out(kind_name(error.kind));
  out += ": ";
  out += error.message;
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\u201E";
  out += text;
  out += "\u201D";
  return out;
}

}  // namespace vantel::files
