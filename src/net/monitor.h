#pragma once
#include "lib/app.h"

namespace vantel::net {

// Starts the connectivity monitor as a detached task on the worker pool.
void start_monitor(App& app);

}  // namespace vantel::net
