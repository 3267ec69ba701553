#include "net/net_commands.h"

#include "net/connectivity.h"

namespace vantel::net {

void register_net_commands(App& app) {
  app.dispatcher->add(ipc::sync_command("net_recheck", [&app](ipc::Invocation&) -> ipc::Outcome {
    request_recheck(*app.state);
    return ipc::Value{Json(nullptr)};
  }));
}

}  // namespace vantel::net
