#pragma once
#include "ipc/dispatcher.h"
#include "lib/app_state.h"
#include "lib/slot.h"

namespace vantel::net {

// net_recheck: wakes the monitor and answers at once; the page hears the
// outcome from a later net-status event, if the state changes.
void register_net_commands(ipc::Dispatcher& dispatcher, Slot<AppState> state);

}  // namespace vantel::net
