// The command table: each module registers its own commands. A command that
// is not registered here is refused by the dispatcher as unknown.
#include "commands/downloads_commands.h"
#include "commands/gateway.h"
#include "commands/status_commands.h"
#include "folder_cmds/folder_commands.h"
#include "lib/app.h"
#include "net/net_commands.h"

namespace vantel {

void register_commands(App& app) {
  folder_cmds::register_folder_commands(app);
  register_download_commands(app);
  commands::register_status_commands(app);
  commands::register_gateway_commands(app);
  net::register_net_commands(app);
}

}  // namespace vantel
