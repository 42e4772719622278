// The library's one allocation seam. Every heap block of the library, including the blocks
// handed to the host, is obtained from DmAlloc and returned through DmFree, so that a test can
// count the blocks in use and make any chosen allocation fail.
#pragma once

#include <cstddef>

namespace dm {

// Returns a block of at least `bytes` bytes (a request of 0 bytes still yields a distinct block),
// or null when the heap is exhausted or the test hook makes this allocation fail.
void* DmAlloc(std::size_t bytes);
// Like DmAlloc, with the block zero-filled. `count * size` is checked for overflow.
void* DmAllocZeroed(std::size_t count, std::size_t size);
// Releases a block from DmAlloc; null is ignored.
void DmFree(void* block);

#if defined(DM_TEST_SEAMS)
// Test hooks, compiled into test builds only. The counters are process-wide and atomic, so tests
// that decode from several threads still see consistent figures.
struct AllocStats {
  long long allocations;  // successful allocations since the last reset
  long long live;         // blocks allocated and not yet freed
  // Bytes of the live blocks and their high-water mark since the last reset, as the C library
  // reports the usable size of each block; 0 where it cannot tell (outside glibc).
  long long liveBytes;
  long long peakBytes;
};
AllocStats DmAllocStats();
// Resets the allocation count, and the peak to the bytes live now.
void DmAllocResetStats();
// Makes the k-th allocation from now (1-based) fail; 0 turns failure injection off.
// With `persistent`, every allocation from the k-th on fails.
void DmAllocFailAt(long long k, bool persistent = false);
#endif

}  // namespace dm
