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

}  // namespace zeve::heap
