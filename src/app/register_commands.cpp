// The command table: each module registers its own commands. A command that
// is not registered here is refused by the dispatcher as unknown.
#include "app/app.h"
#include "commands/downloads_commands.h"
#include "commands/gateway.h"
#include "commands/status_commands.h"
#include "folder_cmds/folder_commands.h"
#include "net/net_commands.h"

namespace vantel {

// Each module gets the parts of the App that its commands use, never the
// App itself: the modules sit below this one and do not know it.
void register_commands(App& app) {
  ipc::Dispatcher& d = *app.dispatcher;
  Slot<AppState> state(app.state);
  folder_cmds::register_folder_commands(d, {app.platform, app.settings, state});
  register_download_commands(d, app.platform);
  commands::register_status_commands(d, state);
  commands::register_gateway_commands({d, app.settings, state, Slot<net::HttpClient>(app.client)});
  net::register_net_commands(d, state);
}

}  // namespace vantel
