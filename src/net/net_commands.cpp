/*
 * Adds a synchronous command whose handler keeps its own copy of the state slot, requests a
 * recheck and answers JSON null.
 */
#include "net/net_commands.h"

#include "net/connectivity.h"

namespace vantel::net {

void register_net_commands(ipc::Dispatcher& dispatcher, Slot<AppState> state) {
  dispatcher.add(ipc::sync_command("net_recheck", [state](ipc::Invocation&) -> ipc::Outcome {
    request_recheck(*state);
    return ipc::Value{Json(nullptr)};
  }));
}

}  // namespace vantel::net
