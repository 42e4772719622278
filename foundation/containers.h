// Growable containers of fixed-size records, copied in and out byte for byte.
#pragma once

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

// Typed access to record i of an array.
template <typename T>
inline T* RecordAt(const RecordArray& array, int i) {
  return static_cast<T*>(array.data) + i;
}

}  // namespace dm
