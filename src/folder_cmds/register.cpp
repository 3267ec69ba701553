#include "folder_cmds/folder_commands.h"

namespace vantel::folder_cmds {

void register_folder_commands(App& app) {
  register_pick_commands(app);
  register_file_commands(app);
  register_batch_commands(app);
  register_watch_commands(app);
}

}  // namespace vantel::folder_cmds
