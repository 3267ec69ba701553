// How the process's allocator hands memory back (glibc here). A walk or a
// batched read of a large folder allocates and frees hundreds of megabytes
// within one command; without this, the freed memory stays with the
// allocator's per-thread arenas and the process keeps its peak size.
#pragma once

namespace vantel::host {

// At start-up, before any worker thread: few arenas, and large blocks
// always mapped on their own, so freeing them returns them at once.
void set_memory_policy();
// Returns the free memory of every arena to the system (after a large command).
void release_free_memory();

}  // namespace vantel::host
