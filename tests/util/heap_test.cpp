// The heap settings take effect. Without them the node keeps, for good, the memory that a burst
// of large log entries and the store's compactions of them once needed.
#include "util/heap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

// Under AddressSanitizer the sanitizer's allocator stands in for glibc's.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define ZEVE_GLIBC_MALLOC 1
#include <malloc.h>
#include <unistd.h>
#endif

namespace zeve::heap {
namespace {

#if defined(ZEVE_GLIBC_MALLOC)
// Pages that can be written, so that the compiler keeps each allocation and the pages are
// resident.
void* Touched(size_t bytes) {
  auto* p = static_cast<volatile char*>(std::malloc(bytes));
  for (size_t i = 0; i < bytes; i += 4096) p[i] = 1;
  return const_cast<char*>(p);
}

// Read with as little allocation as possible: metrics::ReadProcessFigures also lists the open
// descriptors, and what that leaves in the heap under test keeps some of its pages resident.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
#endif

TEST(Heap, LargeBlocksComeFromTheSystemEvenAfterALargerOneWasFreed) {
#if !defined(ZEVE_GLIBC_MALLOC)
  GTEST_SKIP() << "only glibc's malloc has this setting";
#else
  ReturnLargeBlocksToSystem();
  // Left to itself, glibc raises its mmap threshold above the size of a freed mapped block, and
  // the next block below that size is carved out of its heap, where it stays once freed.
  std::free(Touched(size_t{8} << 20));
  const size_t mappedBefore = mallinfo2().hblkhd;
  void* block = Touched(size_t{2} << 20);
  const size_t mappedDuring = mallinfo2().hblkhd;
  std::free(block);
  EXPECT_GE(mappedDuring - mappedBefore, size_t{2} << 20);
  EXPECT_EQ(mallinfo2().hblkhd, mappedBefore);
#endif
}

TEST(Heap, FreePagesInsideTheHeapAreGivenBack) {
#if !defined(ZEVE_GLIBC_MALLOC)
  GTEST_SKIP() << "only glibc's malloc has this call";
#else
  // 128 MiB in blocks below the mmap threshold, then one more block after them that stays: the
  // freed ones are not at the heap's top, so free() alone cannot return them all (it returns
  // about half), and the rest is well over the 32 MiB asked of the release below.
  std::vector<void*> blocks;
  for (int i = 0; i < 4096; ++i) blocks.push_back(Touched(size_t{32} << 10));
  void* pin = Touched(64);
  for (void* b : blocks) std::free(b);
  const size_t residentBefore = ResidentBytes();
  ReleaseFreeMemory();
  const size_t residentAfter = ResidentBytes();
  std::free(pin);
  EXPECT_GE(residentBefore - std::min(residentBefore, residentAfter), size_t{32} << 20)
      << "resident before " << residentBefore << ", after " << residentAfter;
#endif
}

}  // namespace
}  // namespace zeve::heap
