// The folder commands: the picker and the presence test of a granted
// folder, the seven file operations inside one, and the recursive listing
// and batched read built on the same operations. All run as
// asynchronous commands on the worker pool, so a dialog waiting for the
// user or a large file never holds up other calls.
#pragma once

namespace vantel { struct App; }

namespace vantel::folder_cmds {

void register_folder_commands(App& app);

// The two halves of the table, each in its own file.
void register_pick_commands(App& app);
void register_file_commands(App& app);
// The recursive listing and the batched read.
void register_batch_commands(App& app);
// The watch that keeps a page's index of a folder current.
void register_watch_commands(App& app);

}  // namespace vantel::folder_cmds
