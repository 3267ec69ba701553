// The failure value of every folder operation: a kind named after the
// browser exception the page raises for it, and a Polish message. It reaches
// the page as one text, "Kind: message", built in one place (render).
#pragma once
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantel::files {

enum class ErrorKind {
  type_error,
  not_found,
  type_mismatch,
  invalid_modification,
  not_allowed,
  quota_exceeded,
  not_readable,
};

struct FolderError {
  ErrorKind kind;
  std::string message;
};

template <class T>
using FolderResult = Result<T, FolderError>;
using FolderStatus = Status<FolderError>;

inline Err<FolderError> folder_fail(ErrorKind kind, std::string message) {
  return {FolderError{kind, std::move(message)}};
}

inline FolderStatus folder_ok() { return Unit{}; }

std::string_view kind_name(ErrorKind kind);
// "NotFoundError: nie ma: a/b"
std::string render(const FolderError& error);

// Puts a name or path between the Polish quotation marks „ and ”.
std::string quoted(std::string_view text);

}  // namespace vantel::files
