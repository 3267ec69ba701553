#include "commands/downloads_commands.h"

#include "commands/downloads_save.h"
#include "commands/external_open.h"
#include "ipc/dispatcher.h"
#include "ipc/invocation.h"

namespace vantel {

void register_download_commands(ipc::Dispatcher& dispatcher, const Platform& platform) {
  // On the worker pool: the page hands over the whole file, and writing it
  // must not hold the window.
  dispatcher.add(ipc::async_command("save_download", [&platform](ipc::Invocation& inv) -> ipc::Outcome {
    auto name = ipc::arg_string(inv, "name");
    if (!name) return fail(name.error());
    auto b64 = ipc::arg_string(inv, "b64");
    if (!b64) return fail(b64.error());
    auto saved = downloads::save_download(platform, *name, *b64);
    if (!saved) return fail(saved.error());
    return ipc::Value{Json(saved.value())};
  }));
  dispatcher.add(ipc::sync_command("open_external", [&platform](ipc::Invocation& inv) -> ipc::Outcome {
    auto url = ipc::arg_string(inv, "url");
    if (!url) return fail(url.error());
    auto opened = external::open_external(platform, *url);
    if (!opened) return fail(opened.error());
    return ipc::Value{Json(nullptr)};
  }));
}

}  // namespace vantel
