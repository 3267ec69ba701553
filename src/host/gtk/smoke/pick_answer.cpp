/*
 * Replaces the platform's folder picker with a closure that returns the folder named in the
 * environment; unset or empty, the existing picker stays.
 */
#include "host/gtk/smoke/pick_answer.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace vantel::gtk::smoke {

void answer_pick_from_env(App& app) {
  const char* dir = std::getenv("VANTEL_SMOKE_PICK");
  if (!dir || !*dir) return;
  std::filesystem::path picked(dir);
  app.platform.pick_folder = [picked]() -> Result<std::optional<std::filesystem::path>> {
    return std::optional<std::filesystem::path>(picked);
  };
}

}  // namespace vantel::gtk::smoke
