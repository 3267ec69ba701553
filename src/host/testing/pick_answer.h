// What the folder dialog answers in the test builds, which have no one to
// answer it: a set folder, a cancel, or (neither set) the host's own dialog
// where it has one, else a failure naming how to set an answer. Tests change it while the host runs with test_set_pick
// {path} (null: cancel).
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.h"

namespace vantel::testing {

struct PickAnswer {
  std::mutex m;
  std::optional<std::string> folder;                                        // the dialog answers this folder,
  bool cancel = false;                                                      // or is cancelled, else it fails
  std::function<Result<std::optional<std::filesystem::path>>()> otherwise;  // the real dialog, if any
  std::string unset_text;                                                   // the failure's text without one
};

// Makes `answer` the platform's folder dialog.
void answer_picks(App& app, std::shared_ptr<PickAnswer> answer);
// Registers test_set_pick {path}, which changes `answer`.
void register_pick_command(App& app, std::shared_ptr<PickAnswer> answer);

}  // namespace vantel::testing
