/*
 * Wraps malloc and free so that, in builds with DM_TEST_SEAMS, chosen requests can be made to fail
 * and the held blocks are tallied. A request passes the failure hook first, then reaches malloc,
 * and is counted only once it has succeeded; DmFree takes the same block and bytes off again. The
 * shared counters are relaxed atomics, each exact by itself but not read together as one snapshot.
 */
#include "foundation/alloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(DM_TEST_SEAMS) && defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dm {

#if defined(DM_TEST_SEAMS)
namespace {

std::atomic<long long> g_allocations{0};
std::atomic<long long> g_live{0};
std::atomic<long long> g_attempts{0};
std::atomic<long long> g_failAt{0};
std::atomic<bool> g_failPersistent{false};
std::atomic<long long> g_liveBytes{0};
std::atomic<long long> g_peakBytes{0};

long long UsableBytes(void* block) {
#if defined(__GLIBC__)
  return static_cast<long long>(malloc_usable_size(block));
#else
  (void)block;
  return 0;
#endif
}

// A failed exchange reloads peak with the value now stored, so the loop ends once that peak
// reaches live or this thread's own store succeeds.
void RaisePeak(long long live) {
  long long peak = g_peakBytes.load(std::memory_order_relaxed);
  while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

bool InjectedFailure() {
  const long long failAt = g_failAt.load(std::memory_order_relaxed);
  if (failAt <= 0) {
    return false;
  }
  // Attempts are numbered from 1 and counted only while a failure is set: with failAt 3, attempts
  // 1 and 2 go through and the third fails, as do later ones when persistent.
  const long long attempt = g_attempts.fetch_add(1, std::memory_order_relaxed) + 1;
  return g_failPersistent.load(std::memory_order_relaxed) ? attempt >= failAt : attempt == failAt;
}

}  // namespace
#endif

void* DmAlloc(std::size_t bytes) {
#if defined(DM_TEST_SEAMS)
  if (InjectedFailure()) {
    return nullptr;
  }
#endif
  // malloc(0) may return null, which callers would take for an exhausted heap.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
#if defined(DM_TEST_SEAMS)
  if (block != nullptr) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_live.fetch_add(1, std::memory_order_relaxed);
    const long long held = UsableBytes(block);
    RaisePeak(g_liveBytes.fetch_add(held, std::memory_order_relaxed) + held);
  }
#endif
  return block;
}

void* DmAllocZeroed(std::size_t count, std::size_t size) {
  // Dividing detects the overflow without performing it; the test on size keeps the divisor from
  // being zero.
  if (size != 0 && count > SIZE_MAX / size) {
    return nullptr;
  }
  void* block = DmAlloc(count * size);
  if (block != nullptr) {
    std::memset(block, 0, count * size);
  }
  return block;
}

void DmFree(void* block) {
  if (block == nullptr) {
    return;
  }
#if defined(DM_TEST_SEAMS)
  g_live.fetch_sub(1, std::memory_order_relaxed);
  // The size has to be read before std::free, while the block is still valid.
  g_liveBytes.fetch_sub(UsableBytes(block), std::memory_order_relaxed);
#endif
  std::free(block);
}

#if defined(DM_TEST_SEAMS)

AllocStats DmAllocStats() {
  return {g_allocations.load(std::memory_order_relaxed), g_live.load(std::memory_order_relaxed),
          g_liveBytes.load(std::memory_order_relaxed), g_peakBytes.load(std::memory_order_relaxed)};
}

void DmAllocResetStats() {
  // The live figures are kept, because blocks still held will be subtracted from them when freed.
  g_allocations.store(0, std::memory_order_relaxed);
  g_peakBytes.store(g_liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void DmAllocFailAt(long long k, bool persistent) {
  g_attempts.store(0, std::memory_order_relaxed);
  g_failPersistent.store(persistent, std::memory_order_relaxed);
  g_failAt.store(k, std::memory_order_relaxed);
}

#endif

}  // namespace dm
