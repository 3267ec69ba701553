// The common frame of the folder commands: a folder failure becomes the
// page's "Kind: message" text, and a failure of the work itself (an
// exception such as running out of memory for a large file) becomes a
// NotReadableError instead of leaving the command.
#pragma once
#include <exception>
#include <string>
#include <utility>

#include "files/folder_error.h"
#include "ipc/call.h"

namespace vantel::folder_cmds {

inline std::string task_failure(std::string_view description) {
  return "NotReadableError: " + std::string(description);
}

template <class F>
ipc::Outcome run_guarded(F&& work) {
  try {
    return std::forward<F>(work)();
  } catch (const std::exception& e) {
    return fail(task_failure(e.what()));
  } catch (...) {
    return fail(task_failure("zadanie przerwane"));
  }
}

inline Err<std::string> folder_failure(const files::FolderError& e) { return fail(files::render(e)); }

}  // namespace vantel::folder_cmds
