#include "foundation/alloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace dm {

#if defined(DM_TEST_SEAMS)
namespace {

std::atomic<long long> g_allocations{0};
std::atomic<long long> g_live{0};
std::atomic<long long> g_attempts{0};
std::atomic<long long> g_failAt{0};
std::atomic<bool> g_failPersistent{false};

bool InjectedFailure() {
  const long long failAt = g_failAt.load(std::memory_order_relaxed);
  if (failAt <= 0) {
    return false;
  }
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
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
#if defined(DM_TEST_SEAMS)
  if (block != nullptr) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_live.fetch_add(1, std::memory_order_relaxed);
  }
#endif
  return block;
}

void* DmAllocZeroed(std::size_t count, std::size_t size) {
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
#endif
  std::free(block);
}

#if defined(DM_TEST_SEAMS)

AllocStats DmAllocStats() {
  return {g_allocations.load(std::memory_order_relaxed), g_live.load(std::memory_order_relaxed)};
}

void DmAllocResetStats() {
  g_allocations.store(0, std::memory_order_relaxed);
}

void DmAllocFailAt(long long k, bool persistent) {
  g_attempts.store(0, std::memory_order_relaxed);
  g_failPersistent.store(persistent, std::memory_order_relaxed);
  g_failAt.store(k, std::memory_order_relaxed);
}

#endif

}  // namespace dm
