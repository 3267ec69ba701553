// The folder commands: the picker and the presence test of a granted
// folder, the seven file operations inside one, and the recursive listing
// and batched read built on the same operations. All run as
// asynchronous commands on the worker pool, so a dialog waiting for the
// user or a large file never holds up other calls.
#pragma once

#include "ipc/dispatcher.h"
#include "lib/app_state.h"
#include "lib/platform.h"
#include "lib/settings.h"
#include "lib/slot.h"

namespace vantel::folder_cmds {

// What the picker reaches: the folder dialog and the user's and the
// program's own folders (which are refused as roots), and the shared state
// that records the granted folder. Platform and settings must outlive the
// dispatcher.
struct PickServices {
  const Platform& platform;
  const AppSettings& settings;
  Slot<AppState> state;
};

void register_folder_commands(ipc::Dispatcher& dispatcher, const PickServices& services);

// The two halves of the table, each in its own file.
void register_pick_commands(ipc::Dispatcher& dispatcher, const PickServices& services);
void register_file_commands(ipc::Dispatcher& dispatcher, Slot<AppState> state);
// The recursive listing and the batched read.
// `platform` gives memory back after a large answer.
void register_batch_commands(ipc::Dispatcher& dispatcher, Slot<AppState> state, const Platform& platform);
// The checked replacement that keeps what it displaced.
void register_replace_commands(ipc::Dispatcher& dispatcher, Slot<AppState> state);
// Locks of a granted folder that hold across processes.
void register_lock_commands(ipc::Dispatcher& dispatcher, Slot<AppState> state);
// The watch that keeps a page's index of a folder current.
void register_watch_commands(ipc::Dispatcher& dispatcher, const PickServices& services);

}  // namespace vantel::folder_cmds
