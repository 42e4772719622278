#include <gtest/gtest.h>

#include <vector>

#include "foundation/alloc.h"
#include "tracing/stage.h"

namespace dm {
namespace {

// A profile of runs alternating between dark (20) and light (220).
std::vector<uint8> Profile(const std::vector<int>& runs, bool darkFirst) {
  std::vector<uint8> values;
  bool dark = darkFirst;
  for (int run : runs) {
    values.insert(values.end(), static_cast<std::size_t>(run), dark ? 20 : 220);
    dark = !dark;
  }
  return values;
}

struct ProfileCase {
  const char* name;
  std::vector<int> runs;
  bool darkFirst;
  double expected;
};

TEST(CountModulesAlongSideTest, WorkedProfiles) {
  const std::vector<ProfileCase> cases = {
      // Ten runs: the two edge runs are set aside and count one module each.
      {"ten modules of four", std::vector<int>(10, 4), true, 10.0},
      // A light margin in front forms a run of its own and is counted as a module.
      {"two light points in front", {2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, false, 11.0},
      // Nine runs are all kept and no edge modules are added.
      {"nine runs", std::vector<int>(9, 4), true, 9.0},
      {"thirteen modules", std::vector<int>(13, 4), false, 13.0},
      {"four modules of eight", std::vector<int>(4, 8), true, 4.0},
      // Long edge runs (margins of four modules and more) are measured, not counted as one.
      {"long margins", {16, 4, 4, 4, 4, 4, 4, 4, 4, 16}, true, 16.0},
      // Only one run survives the run filter: no pair can be formed.
      // One module printed wide: its pair is the largest and is trimmed with the smallest.
      {"one wide module", {4, 4, 4, 4, 4, 4, 6, 4, 4, 4, 4, 4}, true, 12.0},
      {"one usable run", {4, 40}, true, -1.0},
      {"uniform", {37}, true, -1.0},
  };
  for (const ProfileCase& c : cases) {
    const std::vector<uint8> values = Profile(c.runs, c.darkFirst);
    EXPECT_EQ(CountModulesAlongSide(values.data(), static_cast<int>(values.size())), c.expected)
        << c.name;
  }
}

TEST(CountModulesAlongSideTest, RejectedProfileAndMemory) {
  const uint8 one = 7;
  EXPECT_EQ(CountModulesAlongSide(&one, 0), -5.0);
  EXPECT_EQ(CountModulesAlongSide(nullptr, 10), -5.0);
  const std::vector<uint8> values = Profile(std::vector<int>(10, 4), true);
  const long long live = DmAllocStats().live;
  DmAllocFailAt(1);
  EXPECT_EQ(CountModulesAlongSide(values.data(), static_cast<int>(values.size())), -4.0);
  DmAllocFailAt(0);
  EXPECT_EQ(DmAllocStats().live, live);
}

TEST(IntListTest, SumAndKeepInRange) {
  int values[] = {5, -3, 12, 7, 0, 9};
  EXPECT_EQ(SumValues(values, 6), 30);
  EXPECT_EQ(SumValues(nullptr, 6), 0);
  EXPECT_EQ(SumValues(values, 0), 0);
  EXPECT_EQ(KeepInRange(values, 6, 0, 9), 4);
  EXPECT_EQ(values[0], 5);
  EXPECT_EQ(values[1], 7);
  EXPECT_EQ(values[2], 0);
  EXPECT_EQ(values[3], 9);
  EXPECT_EQ(KeepInRange(values, 4, 100, 200), 0);
}

struct SizeCase {
  double a;
  double b;
  std::vector<int> expected;  // empty: -1
};

TEST(ChooseSymbolSizesTest, Table) {
  const std::vector<SizeCase> cases = {
      {9, 9, {10}},           {10, 10, {10, 12}},     {20, 22, {20, 22, 24}},
      {40, 41, {40, 44}},     {144, 146, {144, 132}}, {146, 144, {144, 132}},
      {26, 29, {26, 32, 24}}, {12, 12, {12, 10, 14}}, {10, 13, {12, 10, 14}},
      {8, 8, {10}},           {32, 32, {32, 26, 36}}, {8, 30, {}},  // table positions 0 and 8
      {7.5, 10, {}},          {10, 147, {}},          {4, 4, {}},
  };
  for (const SizeCase& c : cases) {
    int sizes[3] = {-9, -9, -9};
    const int k = ChooseSymbolSizes(c.a, c.b, sizes);
    if (c.expected.empty()) {
      EXPECT_EQ(k, -1) << c.a << ", " << c.b;
      EXPECT_EQ(sizes[0], -9) << "nothing written for " << c.a << ", " << c.b;
      continue;
    }
    ASSERT_EQ(k, static_cast<int>(c.expected.size())) << c.a << ", " << c.b;
    for (int i = 0; i < k; ++i) {
      EXPECT_EQ(sizes[i], c.expected[i]) << c.a << ", " << c.b << " size " << i;
    }
  }
}

TEST(ChooseSymbolSizesTest, EveryProposalIsASquareSize) {
  for (double a = 8; a <= 146; a += 1) {
    for (double b = a; b <= a + 6 && b <= 146; b += 1) {
      int sizes[3];
      const int k = ChooseSymbolSizes(a, b, sizes);
      if (k < 0) {
        continue;
      }
      ASSERT_GE(k, 1);
      ASSERT_LE(k, 3);
      for (int i = 0; i < k; ++i) {
        bool found = false;
        for (int s : SQUARE_SIZES) {
          found = found || s == sizes[i];
        }
        EXPECT_TRUE(found) << a << ", " << b;
      }
    }
  }
}

}  // namespace
}  // namespace dm
