// The command table: each module registers its own commands. A command that
// is not registered here is refused by the dispatcher as unknown.
#include "lib/app.h"

namespace vantel {

void register_commands(App& app) {
  (void)app;
}

}  // namespace vantel
