/*
 * Adds the folder commands to one dispatcher, group by group, handing each group either all the
 * services or just the state, plus the platform for batches.
 */
#include "folder_cmds/folder_commands.h"

namespace vantel::folder_cmds {

void register_folder_commands(ipc::Dispatcher& dispatcher, const PickServices& services) {
  register_pick_commands(dispatcher, services);
  register_file_commands(dispatcher, services.state);
  register_batch_commands(dispatcher, services.state, services.platform);
  register_replace_commands(dispatcher, services.state);
  register_lock_commands(dispatcher, services.state);
  register_watch_commands(dispatcher, services);
}

}  // namespace vantel::folder_cmds
