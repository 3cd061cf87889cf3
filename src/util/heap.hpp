// How the process heap treats large blocks. A log entry can be megabytes once escaped, and the
// store's flushes and compactions allocate blocks of that size too; glibc's malloc would, by
// default, raise its mmap threshold after the first such block is freed and from then on carve
// them out of its heaps, where the freed space stays with the process for good.
#pragma once

namespace zeve::heap {

// Serves blocks of 1 MiB and more straight from the system, so that each is returned as soon
// as it is freed. Call once at start, before other threads exist. A no-op where the C library
// has no such setting.
void ReturnLargeBlocksToSystem();

// Gives the free pages inside the heap's arenas back to the system. Freed small blocks otherwise
// stay resident in the arena of the thread that used them until that arena is reused. Takes each
// arena's lock in turn: call it when the process is quiet, never on a hot path.
void ReleaseFreeMemory();

}  // namespace zeve::heap
