// Growable containers of fixed-size records, copied in and out byte for byte.
#pragma once

#include <cstddef>
#include <cstring>

namespace dm {

constexpr int RECORD_INITIAL_CAPACITY = 50;

// Grows only at its end; users read count and the records through data directly.
struct RecordArray {
  void* data;
  int elementSize;
  int count;
  int capacity;
};

// Last in, first out; used only through its operations. top is -1 when empty.
struct RecordStack {
  void* data;
  int elementSize;
  int top;
  int capacity;
};

bool RecordArrayInit(RecordArray* array, int elementSize);
RecordArray* RecordArrayClear(RecordArray* array);
void RecordArrayRelease(RecordArray* array);
bool RecordArrayAppend(RecordArray* array, const void* record);

bool RecordStackInit(RecordStack* stack, int elementSize);
void RecordStackRelease(RecordStack* stack);
bool RecordStackPush(RecordStack* stack, const void* record);
bool RecordStackPop(RecordStack* stack, void* out);

// The same operations for records of type T, inline while no growth is needed: the fills push,
// pop and append one record per sample. Any other case takes the general operation.
template <typename T>
inline bool RecordArrayAppendOf(RecordArray* array, const T& record) {
  if (array->data != nullptr && array->count < array->capacity &&
      array->elementSize == static_cast<int>(sizeof(T))) {
    std::memcpy(
        static_cast<char*>(array->data) + static_cast<std::size_t>(array->count) * sizeof(T),
        &record, sizeof(T));
    array->count += 1;
    return true;
  }
  return RecordArrayAppend(array, &record);
}

template <typename T>
inline bool RecordStackPushOf(RecordStack* stack, const T& record) {
  if (stack->data != nullptr && stack->top + 1 < stack->capacity &&
      stack->elementSize == static_cast<int>(sizeof(T))) {
    stack->top += 1;
    std::memcpy(static_cast<char*>(stack->data) + static_cast<std::size_t>(stack->top) * sizeof(T),
                &record, sizeof(T));
    return true;
  }
  return RecordStackPush(stack, &record);
}

template <typename T>
inline bool RecordStackPopOf(RecordStack* stack, T* out) {
  if (stack->top >= 0 && stack->elementSize == static_cast<int>(sizeof(T))) {
    std::memcpy(
        out,
        static_cast<const char*>(stack->data) + static_cast<std::size_t>(stack->top) * sizeof(T),
        sizeof(T));
    stack->top -= 1;
    return true;
  }
  return RecordStackPop(stack, out);
}

// Typed access to record i of an array.
template <typename T>
inline T* RecordAt(const RecordArray& array, int i) {
  return static_cast<T*>(array.data) + i;
}

}  // namespace dm
