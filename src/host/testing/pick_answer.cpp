/*
 * The picker and the test command share one PickAnswer, kept alive by the closures that hold it
 * and guarded by its mutex, so a change applies from the next pick on.
 */
#include "host/testing/pick_answer.h"

namespace vantel::testing {

void answer_picks(App& app, std::shared_ptr<PickAnswer> answer) {
  app.platform.pick_folder = [answer]() -> Result<std::optional<std::filesystem::path>> {
    std::unique_lock lock(answer->m);
    if (answer->folder) return std::optional<std::filesystem::path>{*answer->folder};
    if (answer->cancel) return std::optional<std::filesystem::path>{};
    auto otherwise = answer->otherwise;
    lock.unlock();  // the dialog waits for a person
    if (otherwise) return otherwise();
    return fail(answer->unset_text);
  };
}

void register_pick_command(App& app, std::shared_ptr<PickAnswer> answer) {
  app.dispatcher->add(ipc::sync_command("test_set_pick", [answer](ipc::Invocation& inv) -> ipc::Outcome {
    auto path = ipc::arg_optional_string(inv, "path");
    if (!path) return fail(path.error());
    std::lock_guard lock(answer->m);
    // A path sets the folder and clears the cancel, null does the reverse; either way the picker
    // no longer reaches `otherwise`.
    answer->folder = *path;
    answer->cancel = !path->has_value();
    return ipc::Value{Json()};
  }));
}

}  // namespace vantel::testing
