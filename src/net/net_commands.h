#pragma once
#include "lib/app.h"

namespace vantel::net {

// net_recheck: wakes the monitor and answers at once; the page hears the
// outcome from a later net-status event, if the state changes.
void register_net_commands(App& app);

}  // namespace vantel::net
