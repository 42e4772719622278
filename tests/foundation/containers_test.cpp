/*
 * Checks a growable record array and a last-in-first-out record stack, both of which store raw
 * records of a size given at initialisation. The tests drive them through allocation: filling the
 * first 50 slots, forcing a growth, and making that growth fail. Allocation counters show when
 * storage is really requested, and an injected failure makes a chosen request fail. Both the
 * counters and the injection are global state, so the fixture disarms the injection after a test
 * and compares the live allocations with those at its start. A typed set of operations runs in
 * lockstep with the general one.
 */
#include "foundation/containers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/alloc.h"

namespace dm {
namespace {

// The text literals of five characters used below fill b exactly, terminator included, so a copy
// that is cut short shows in it.
struct Rec {
  int a;
  char b[6];
};

// A test that forgets to release a container fails here, even when its own checks pass.
class ContainersTest : public ::testing::Test {
 protected:
  void TearDown() override {
    DmAllocFailAt(0);
    EXPECT_EQ(DmAllocStats().live, liveAtStart_);
  }
  // GoogleTest builds a new fixture object for each test, so this baseline is taken just before
  // the test body runs.
  long long liveAtStart_ = DmAllocStats().live;
};

TEST_F(ContainersTest, ArrayGrowsByDoublingAndKeepsRecords) {
  RecordArray array;
  ASSERT_TRUE(RecordArrayInit(&array, sizeof(Rec)));
  EXPECT_EQ(array.capacity, 50);
  EXPECT_EQ(array.count, 0);
  const long long before = DmAllocStats().allocations;
  for (int i = 0; i < 50; ++i) {
    Rec r{i, "abcde"};
    ASSERT_TRUE(RecordArrayAppend(&array, &r));
  }
  // Fifty records fit the initial capacity, so no append so far may have allocated.
  EXPECT_EQ(DmAllocStats().allocations, before);
  Rec r{50, "xyzuv"};
  ASSERT_TRUE(RecordArrayAppend(&array, &r));
  EXPECT_EQ(array.capacity, 100);
  // The 51st record doubles the capacity from 50 to 100 with a single request.
  EXPECT_EQ(DmAllocStats().allocations, before + 1);
  for (int i = 0; i < 51; ++i) {
    EXPECT_EQ(RecordAt<Rec>(array, i)->a, i);
  }
  EXPECT_STREQ(RecordAt<Rec>(array, 50)->b, "xyzuv");
  RecordArrayRelease(&array);
}

TEST_F(ContainersTest, ClearKeepsStorage) {
  RecordArray array;
  ASSERT_TRUE(RecordArrayInit(&array, sizeof(int)));
  // Sixty records force one growth, so the capacity to be kept is 100 rather than the initial 50.
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(RecordArrayAppend(&array, &i));
  }
  void* storage = array.data;
  EXPECT_EQ(RecordArrayClear(&array), &array);
  EXPECT_EQ(array.count, 0);
  EXPECT_EQ(array.capacity, 100);
  const long long before = DmAllocStats().allocations;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(RecordArrayAppend(&array, &i));
  }
  EXPECT_EQ(array.data, storage);
  EXPECT_EQ(DmAllocStats().allocations, before);
  RecordArrayRelease(&array);
}

TEST_F(ContainersTest, ReleaseTwiceAndAfterFailedInitIsHarmless) {
  RecordArray array;
  DmAllocFailAt(1);
  EXPECT_FALSE(RecordArrayInit(&array, sizeof(int)));
  EXPECT_EQ(array.data, nullptr);
  RecordArrayRelease(&array);
  DmAllocFailAt(0);
  ASSERT_TRUE(RecordArrayInit(&array, sizeof(int)));
  RecordArrayRelease(&array);
  // The second release must cope with what the first one left behind.
  RecordArrayRelease(&array);
  EXPECT_EQ(array.data, nullptr);

  RecordStack stack;
  DmAllocFailAt(1);
  EXPECT_FALSE(RecordStackInit(&stack, sizeof(int)));
  RecordStackRelease(&stack);
}

TEST_F(ContainersTest, FailedGrowthLeavesContainersUnchanged) {
  RecordArray array;
  ASSERT_TRUE(RecordArrayInit(&array, sizeof(int)));
  // Filling to exactly the capacity makes the next append need new storage, which the injected
  // failure then denies.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(RecordArrayAppend(&array, &i));
  }
  void* storage = array.data;
  DmAllocFailAt(1);
  int extra = 99;
  EXPECT_FALSE(RecordArrayAppend(&array, &extra));
  EXPECT_EQ(array.count, 50);
  EXPECT_EQ(array.capacity, 50);
  EXPECT_EQ(array.data, storage);
  EXPECT_EQ(*RecordAt<int>(array, 49), 49);
  RecordArrayRelease(&array);

  RecordStack stack;
  // Initialising the stack allocates too, so the failure must be disarmed first.
  DmAllocFailAt(0);
  ASSERT_TRUE(RecordStackInit(&stack, sizeof(int)));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(RecordStackPush(&stack, &i));
  }
  DmAllocFailAt(1);
  EXPECT_FALSE(RecordStackPush(&stack, &extra));
  DmAllocFailAt(0);
  int out = -1;
  ASSERT_TRUE(RecordStackPop(&stack, &out));
  // The top is still 49, so the refused 99 was not stored.
  EXPECT_EQ(out, 49);
  RecordStackRelease(&stack);
}

// The inline typed operations against the general ones, step by step through growth, a failed
// growth, an empty pop and a record size that does not match the container's.
TEST_F(ContainersTest, TypedOperationsMatchTheGeneralOnes) {
  RecordArray typed;
  RecordArray general;
  RecordStack typedStack;
  RecordStack generalStack;
  ASSERT_TRUE(RecordArrayInit(&typed, sizeof(Rec)));
  ASSERT_TRUE(RecordArrayInit(&general, sizeof(Rec)));
  ASSERT_TRUE(RecordStackInit(&typedStack, sizeof(Rec)));
  ASSERT_TRUE(RecordStackInit(&generalStack, sizeof(Rec)));
  // The array passes 50, 100 and 200 records and so grows three times. The stack loses a record on
  // every third step, 87 in all, and ends with 173.
  for (int i = 0; i < 260; ++i) {
    const Rec r{i * 7, "rec"};
    ASSERT_EQ(RecordArrayAppendOf(&typed, r), RecordArrayAppend(&general, &r));
    ASSERT_EQ(typed.count, general.count);
    ASSERT_EQ(typed.capacity, general.capacity);
    ASSERT_EQ(RecordStackPushOf(&typedStack, r), RecordStackPush(&generalStack, &r));
    ASSERT_EQ(typedStack.top, generalStack.top);
    ASSERT_EQ(typedStack.capacity, generalStack.capacity);
    if (i % 3 == 0) {
      // The two outputs start out different, so if both pops left them unwritten the comparison
      // below would fail.
      Rec a{-1, ""};
      Rec b{-2, ""};
      ASSERT_EQ(RecordStackPopOf(&typedStack, &a), RecordStackPop(&generalStack, &b));
      ASSERT_EQ(a.a, b.a);
    }
  }
  ASSERT_EQ(std::memcmp(typed.data, general.data, sizeof(Rec) * typed.count), 0);
  // A growth that fails leaves both as they were.
  while (typed.count < typed.capacity) {
    const Rec r{1, ""};
    ASSERT_TRUE(RecordArrayAppendOf(&typed, r));
    ASSERT_TRUE(RecordArrayAppend(&general, &r));
  }
  DmAllocFailAt(1);
  const Rec extra{5, ""};
  EXPECT_FALSE(RecordArrayAppendOf(&typed, extra));
  // Armed again so that the general append meets a failure of its own.
  DmAllocFailAt(1);
  EXPECT_FALSE(RecordArrayAppend(&general, &extra));
  DmAllocFailAt(0);
  EXPECT_EQ(typed.count, general.count);
  for (;;) {
    Rec a{-1, ""};
    Rec b{-2, ""};
    const bool gotA = RecordStackPopOf(&typedStack, &a);
    ASSERT_EQ(gotA, RecordStackPop(&generalStack, &b));
    if (!gotA) {
      // The pop that finds the stack empty must not write to its output.
      EXPECT_EQ(a.a, -1);
      break;
    }
    ASSERT_EQ(a.a, b.a);
  }
  // A record of another size goes through the general operation, which copies elementSize bytes.
  RecordArray ints;
  ASSERT_TRUE(RecordArrayInit(&ints, sizeof(int)));
  const long long wide = 0x0102030405060708LL;
  ASSERT_TRUE(RecordArrayAppendOf(&ints, wide));
  int first = 0;
  // Copying the leading bytes gives the expected value in either byte order; a little-endian
  // machine yields 0x05060708.
  std::memcpy(&first, &wide, sizeof first);
  EXPECT_EQ(*RecordAt<int>(ints, 0), first);
  EXPECT_EQ(ints.count, 1);
  RecordArrayRelease(&ints);
  RecordArrayRelease(&typed);
  RecordArrayRelease(&general);
  RecordStackRelease(&typedStack);
  RecordStackRelease(&generalStack);
}

TEST_F(ContainersTest, StackIsLastInFirstOut) {
  RecordStack stack;
  ASSERT_TRUE(RecordStackInit(&stack, sizeof(Rec)));
  Rec out{-7, "keep"};
  EXPECT_FALSE(RecordStackPop(&stack, &out));
  EXPECT_EQ(out.a, -7);
  Rec a{1, "A"};
  Rec b{2, "B"};
  ASSERT_TRUE(RecordStackPush(&stack, &a));
  ASSERT_TRUE(RecordStackPush(&stack, &b));
  ASSERT_TRUE(RecordStackPop(&stack, &out));
  EXPECT_EQ(out.a, 2);
  ASSERT_TRUE(RecordStackPop(&stack, &out));
  EXPECT_EQ(out.a, 1);
  EXPECT_STREQ(out.b, "A");
  EXPECT_FALSE(RecordStackPop(&stack, &out));
  // Growth past the first 50 keeps the order.
  for (int i = 0; i < 120; ++i) {
    Rec r{i, ""};
    ASSERT_TRUE(RecordStackPush(&stack, &r));
  }
  for (int i = 119; i >= 0; --i) {
    ASSERT_TRUE(RecordStackPop(&stack, &out));
    ASSERT_EQ(out.a, i);
  }
  RecordStackRelease(&stack);
}

}  // namespace
}  // namespace dm
