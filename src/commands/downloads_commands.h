// The commands that save a page's downloads and open foreign addresses.
#pragma once

namespace vantel {
struct App;
// Registers `save_download` and `open_external`.
void register_download_commands(App& app);
}  // namespace vantel
