#include "util/heap.hpp"

#include <cstdlib>  // defines __GLIBC__ on glibc, which the test below needs

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zeve::heap {

void ReturnLargeBlocksToSystem() {
#if defined(__GLIBC__)
  // Setting the threshold also fixes it: glibc no longer raises it as blocks are freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace zeve::heap
