#include "host/common/memory_policy.h"

#include <malloc.h>

namespace vantel::host {

void set_memory_policy() {
  // The worker pool has a handful of threads; more arenas than that only
  // keep more freed memory apart.
  mallopt(M_ARENA_MAX, 4);
  // A fixed threshold also stops glibc from raising it after each large
  // block freed, which would put the next answer's buffer on the heap.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void release_free_memory() { malloc_trim(0); }

}  // namespace vantel::host
