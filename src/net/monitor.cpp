#include "net/monitor.h"

namespace vantel::net {

void start_monitor(App&) {}

}  // namespace vantel::net
