// The commands that save a page's downloads and open foreign addresses.
#pragma once

#include "ipc/dispatcher.h"
#include "lib/platform.h"

namespace vantel {
// Registers `save_download` and `open_external`; both reach the desktop
// through `platform`, which must outlive the dispatcher.
void register_download_commands(ipc::Dispatcher& dispatcher, const Platform& platform);
}  // namespace vantel
