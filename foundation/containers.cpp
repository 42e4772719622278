/*
 * Keeps fixed-size records in one contiguous block that starts at RECORD_INITIAL_CAPACITY and
 * doubles when full. Growth moves the block, so pointers into data hold only until the next append
 * or push that needs room. A null data marks storage that was not obtained or has been released,
 * and appends and pushes then return false. Init must come before the other operations.
 */
#include "foundation/containers.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/alloc.h"

namespace dm {
namespace {

void* AllocateRecords(long long records, int elementSize) {
  if (elementSize < 1 || records < 1 || records > INT_MAX) {
    return nullptr;
  }
  // Both factors are at most 2^31 - 1, so the product fits in 64 bits; the limit below matters
  // where pointers are 32 bits wide and keeps byte offsets within ptrdiff_t.
  const unsigned long long bytes =
      static_cast<unsigned long long>(records) * static_cast<unsigned long long>(elementSize);
  if (bytes > static_cast<unsigned long long>(PTRDIFF_MAX)) {
    return nullptr;
  }
  return DmAlloc(static_cast<std::size_t>(bytes));
}

// Doubles the storage; on failure the storage is left as it was.
bool Grow(void** data, int elementSize, int* capacity) {
  // Doubled as long long so that the product cannot overflow an int: from 50 the capacity can
  // reach 1677721600, and the next doubling exceeds INT_MAX and is refused.
  void* larger = AllocateRecords(2LL * *capacity, elementSize);
  if (larger == nullptr) {
    return false;
  }
  std::memcpy(larger, *data, static_cast<std::size_t>(*capacity) * elementSize);
  DmFree(*data);
  *data = larger;
  *capacity *= 2;
  return true;
}

}  // namespace

bool RecordArrayInit(RecordArray* array, int elementSize) {
  array->elementSize = elementSize;
  array->count = 0;
  array->capacity = RECORD_INITIAL_CAPACITY;
  array->data = AllocateRecords(RECORD_INITIAL_CAPACITY, elementSize);
  return array->data != nullptr;
}

// Keeps the block and its capacity, so refilling allocates nothing until the old capacity is
// passed.
RecordArray* RecordArrayClear(RecordArray* array) {
  array->count = 0;
  return array;
}

void RecordArrayRelease(RecordArray* array) {
  DmFree(array->data);
  array->data = nullptr;
}

bool RecordArrayAppend(RecordArray* array, const void* record) {
  if (array->data == nullptr) {
    return false;
  }
  // record must not point into this array's own storage, since Grow frees the old block before the
  // record is copied.
  if (array->count >= array->capacity &&
      !Grow(&array->data, array->elementSize, &array->capacity)) {
    return false;
  }
  std::memcpy(static_cast<char*>(array->data) +
                  static_cast<std::ptrdiff_t>(array->count) * array->elementSize,
              record, static_cast<std::size_t>(array->elementSize));
  array->count += 1;
  return true;
}

bool RecordStackInit(RecordStack* stack, int elementSize) {
  stack->elementSize = elementSize;
  stack->top = -1;
  stack->capacity = RECORD_INITIAL_CAPACITY;
  stack->data = AllocateRecords(RECORD_INITIAL_CAPACITY, elementSize);
  return stack->data != nullptr;
}

void RecordStackRelease(RecordStack* stack) {
  DmFree(stack->data);
  stack->data = nullptr;
}

bool RecordStackPush(RecordStack* stack, const void* record) {
  if (stack->data == nullptr) {
    return false;
  }
  // top is an index, not a count: with capacity 50 the block is full when top is 49.
  if (stack->top + 1 >= stack->capacity &&
      !Grow(&stack->data, stack->elementSize, &stack->capacity)) {
    return false;
  }
  stack->top += 1;
  std::memcpy(static_cast<char*>(stack->data) +
                  static_cast<std::ptrdiff_t>(stack->top) * stack->elementSize,
              record, static_cast<std::size_t>(stack->elementSize));
  return true;
}

bool RecordStackPop(RecordStack* stack, void* out) {
  if (stack->top < 0) {
    return false;
  }
  std::memcpy(out,
              static_cast<char*>(stack->data) +
                  static_cast<std::ptrdiff_t>(stack->top) * stack->elementSize,
              static_cast<std::size_t>(stack->elementSize));
  stack->top -= 1;
  return true;
}

}  // namespace dm
