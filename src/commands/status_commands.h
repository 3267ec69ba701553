#pragma once
#include "ipc/dispatcher.h"
#include "lib/app_state.h"
#include "lib/slot.h"

namespace vantel::commands {

// session_update (the page reports its identity token) and app_status (the
// whole status at once). Neither ever rejects: a lock that cannot be used
// only skips the step that needed it.
void register_status_commands(ipc::Dispatcher& dispatcher, Slot<AppState> state);

}  // namespace vantel::commands
