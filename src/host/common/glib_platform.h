// The platform services that come from GLib/GIO and are the same for the
// window and the loopback harness: the per-user folders, the system's open
// action and the desktop proxy settings.
#pragma once
#include "lib/platform.h"

namespace vantel::host {

// Fills the folders, open_uri and system_proxy of `platform` (pick_folder is
// the window's, or the harness's stand-in).
void fill_glib_platform(Platform& platform);

// The Downloads folder as the desktop defines it (XDG user dirs), else nothing.
std::optional<std::filesystem::path> downloads_folder();
// Hands `uri` to the default handler for its scheme; falls back to xdg-open,
// started directly (no shell), when GIO knows no handler.
Status<> open_with_system(const std::string& uri);
// "" for a direct connection, else a proxy URL curl understands.
std::string desktop_proxy_for(const std::string& url);

}  // namespace vantel::host
