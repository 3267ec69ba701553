#pragma once
#include "lib/app.h"

namespace vantel::commands {

// session_update (the page reports its identity token) and app_status (the
// whole status at once). Neither ever rejects: a lock that cannot be used
// only skips the step that needed it.
void register_status_commands(App& app);

}  // namespace vantel::commands
