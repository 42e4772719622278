#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "ecc200/placement.h"
#include "ecc200/symbol_size.h"
#include "foundation/alloc.h"
#include "testkit/encoder.h"

namespace dm {
namespace {

TEST(SymbolSizeTest, LookupMatchesTheProductOfTheDimensions) {
  struct Case {
    int rows, columns;
    int status, sizeRows, sizeColumns;
  };
  const Case cases[] = {
      {10, 10, 0, 10, 10},
      {144, 144, 0, 144, 144},
      {8, 18, 0, 8, 18},
      {18, 8, 0, 8, 18},
      {9, 16, 0, 8, 18},
      {16, 48, 0, 16, 48},
      {10, 11, ERR_SYM_SIZE, 0, 0},  // taken as square; 110 is none
      {11, 10, ERR_SYM_SIZE, 0, 0},
      {0, 10, ERR_SYM_SIZE, 0, 0},
      {10, 0, ERR_SYM_SIZE, 0, 0},
      {-10, -10, ERR_SYM_SIZE, 0, 0},
      {12, 13, ERR_SYM_SIZE, 0, 0},
      {2147483647, 2147483647, ERR_SYM_SIZE, 0, 0},
      {6, 24, 0, 8, 18},  // 144 modules, two or more apart: the 8 x 18 rectangle
      // The extended rectangles take no part: 8 x 96 and 12 x 64 share the product of 16 x 48.
      {8, 96, 0, 16, 48},
      {12, 64, 0, 16, 48},
      {8, 48, ERR_SYM_SIZE, 0, 0},
      {26, 64, ERR_SYM_SIZE, 0, 0},
  };
  for (const Case& c : cases) {
    SymbolSize s{};
    ASSERT_EQ(LookupSymbolSize(c.rows, c.columns, &s), c.status) << c.rows << "x" << c.columns;
    if (c.status == 0) {
      EXPECT_EQ(s.rows, c.sizeRows);
      EXPECT_EQ(s.columns, c.sizeColumns);
    }
  }
}

TEST(SymbolSizeTest, LookupByDimsMatchesRowsAndColumnsExactly) {
  struct Case {
    int rows, columns;
    int status;
  };
  const Case cases[] = {
      {10, 10, 0},
      {16, 48, 0},
      {8, 96, 0},
      {12, 64, 0},
      {12, 88, 0},
      {22, 48, 0},
      {8, 144, 0},
      {24, 48, 0},
      {26, 64, 0},
      {8, 48, 0},
      {18, 8, ERR_SYM_SIZE},  // no portrait form
      {48, 8, ERR_SYM_SIZE},
      {9, 16, ERR_SYM_SIZE},
      {10, 11, ERR_SYM_SIZE},
      {0, 0, ERR_SYM_SIZE},
      {-8, -48, ERR_SYM_SIZE},
      {2147483647, 2147483647, ERR_SYM_SIZE},
  };
  for (const Case& c : cases) {
    SymbolSize s{};
    ASSERT_EQ(LookupSymbolSizeByDims(c.rows, c.columns, &s), c.status)
        << c.rows << "x" << c.columns;
    if (c.status == 0) {
      EXPECT_EQ(s.rows, c.rows);
      EXPECT_EQ(s.columns, c.columns);
    }
  }
}

// The extended rectangles against their published table: data region, regions across, data and
// error codewords; the decoder derives the region and the error count from its own entries.
TEST(SymbolSizeTest, ExtendedRectangles) {
  struct Row {
    int rows, columns, regionRows, regionColumns, across, data, error;
  };
  const Row table[] = {
      {8, 48, 6, 22, 2, 18, 15},   {8, 64, 6, 14, 4, 24, 18},   {8, 80, 6, 18, 4, 32, 22},
      {8, 96, 6, 22, 4, 38, 28},   {8, 120, 6, 18, 6, 49, 32},  {8, 144, 6, 22, 6, 63, 36},
      {12, 64, 10, 14, 4, 43, 27}, {12, 88, 10, 20, 4, 64, 36}, {16, 64, 14, 14, 4, 62, 36},
      {20, 36, 18, 16, 2, 44, 28}, {20, 44, 18, 20, 2, 56, 34}, {20, 64, 18, 14, 4, 84, 42},
      {22, 48, 20, 22, 2, 72, 38}, {24, 48, 22, 22, 2, 80, 41}, {24, 64, 22, 14, 4, 108, 46},
      {26, 40, 24, 18, 2, 70, 38}, {26, 48, 24, 22, 2, 90, 42}, {26, 64, 24, 14, 4, 118, 50},
  };
  ASSERT_EQ(SYMBOL_SIZE_COUNT - ECC200_SIZE_COUNT, 18);
  for (int i = 0; i < 18; ++i) {
    const Row& t = table[i];
    const SymbolSize& s = SymbolSizeAt(ECC200_SIZE_COUNT + i);
    EXPECT_EQ(s.rows, t.rows);
    EXPECT_EQ(s.columns, t.columns);
    EXPECT_FALSE(s.isSquare);
    EXPECT_EQ(s.regionCount, t.across);
    EXPECT_EQ(s.blockCount, 1);
    EXPECT_EQ(s.dataCodewords, t.data);
    EXPECT_EQ(RegionInteriorSize(s).rows, t.regionRows) << t.rows << "x" << t.columns;
    EXPECT_EQ(RegionInteriorSize(s).columns, t.regionColumns) << t.rows << "x" << t.columns;
    EXPECT_EQ(MappingMatrixSize(s).columns, t.across * t.regionColumns);
    EXPECT_EQ(BlockErrorCodewords(s), t.error) << t.rows << "x" << t.columns;
    EXPECT_EQ(BlockDataCodewords(s, 0), t.data);
    EXPECT_EQ(TotalCodewords(s), t.data + t.error);
  }
}

TEST(SymbolSizeTest, DerivedQuantities) {
  SymbolSize s{};
  ASSERT_EQ(LookupSymbolSize(10, 10, &s), 0);
  EXPECT_EQ(s.regionCount, 1);
  EXPECT_EQ(s.dataCodewords, 3);
  EXPECT_EQ(s.blockCount, 1);
  EXPECT_EQ(TotalCodewords(s), 8);

  ASSERT_EQ(LookupSymbolSize(144, 144, &s), 0);
  EXPECT_EQ(s.regionCount, 36);
  EXPECT_EQ(s.dataCodewords, 1558);
  EXPECT_EQ(s.blockCount, 10);
  EXPECT_EQ(MappingMatrixSize(s).rows, 132);
  EXPECT_EQ(MappingMatrixSize(s).columns, 132);
  EXPECT_EQ(BlockErrorCodewords(s), 62);
  EXPECT_EQ(TotalCodewords(s), 2178);
  for (int b = 0; b < 10; ++b) {
    EXPECT_EQ(BlockDataCodewords(s, b), b < 8 ? 156 : 155) << "block " << b;
  }

  ASSERT_EQ(LookupSymbolSize(16, 48, &s), 0);
  EXPECT_EQ(RegionInteriorSize(s).rows, 14);
  EXPECT_EQ(RegionInteriorSize(s).columns, 22);
  EXPECT_EQ(MappingMatrixSize(s).rows, 14);
  EXPECT_EQ(MappingMatrixSize(s).columns, 44);
}

// The decoder's table against the test kit's independent one, for every size.
TEST(SymbolSizeTest, AllSizesAgreeWithTheEncoder) {
  auto sizes = testkit::AllSymbolSizes();
  ASSERT_EQ(static_cast<int>(sizes.size()), ECC200_SIZE_COUNT);
  for (const auto& extended : testkit::ExtendedRectangleSizes()) {
    sizes.push_back(extended);
  }
  ASSERT_EQ(static_cast<int>(sizes.size()), SYMBOL_SIZE_COUNT);
  for (int i = 0; i < SYMBOL_SIZE_COUNT; ++i) {
    const SymbolSize& s = SymbolSizeAt(i);
    EXPECT_EQ(s.rows, sizes[i].first);
    EXPECT_EQ(s.columns, sizes[i].second);
    EXPECT_EQ(s.dataCodewords, testkit::SymbolDataCodewords(s.rows, s.columns));
    EXPECT_EQ(TotalCodewords(s), testkit::SymbolTotalCodewords(s.rows, s.columns));
    EXPECT_EQ(s.blockCount, testkit::SymbolBlocks(s.rows, s.columns));
    const ModuleExtent m = MappingMatrixSize(s);
    EXPECT_TRUE(m.rows % 2 == 0 && m.columns % 2 == 0 && m.rows >= 6 && m.columns >= 6);
  }
}

struct TableFacts {
  int codewords = 0;  // highest codeword number
  int fixed = 0;      // modules of the fixed pattern
  int unassigned = 0;
  bool eachBitOnce = true;  // every (codeword, bit) pair exactly once
};

TableFacts FactsOf(int rows, int columns) {
  std::vector<std::int32_t> table(static_cast<std::size_t>(rows) * columns, -1);
  BuildPlacementTable(table.data(), rows, columns);
  TableFacts f;
  std::set<int> seen;
  for (std::int32_t v : table) {
    if (v == PLACEMENT_FIXED) {
      ++f.fixed;
    } else if (v == PLACEMENT_UNASSIGNED) {
      ++f.unassigned;
    } else {
      f.eachBitOnce = f.eachBitOnce && seen.insert(v).second && v % 10 >= 1 && v % 10 <= 8;
      f.codewords = std::max(f.codewords, v / 10);
    }
  }
  f.eachBitOnce = f.eachBitOnce && static_cast<int>(seen.size()) == 8 * f.codewords;
  return f;
}

TEST(PlacementTest, EveryTableNumbersTheSymbolsCodewordsOnce) {
  for (int i = 0; i < SYMBOL_SIZE_COUNT; ++i) {
    const SymbolSize& s = SymbolSizeAt(i);
    const ModuleExtent m = MappingMatrixSize(s);
    const TableFacts f = FactsOf(m.rows, m.columns);
    EXPECT_EQ(f.codewords, TotalCodewords(s)) << s.rows << "x" << s.columns;
    EXPECT_TRUE(f.eachBitOnce) << s.rows << "x" << s.columns;
    // The fixed pattern marks two modules and leaves two unassigned, or is absent.
    EXPECT_EQ(f.fixed, f.unassigned) << s.rows << "x" << s.columns;
    EXPECT_EQ(f.fixed + f.unassigned + 8 * f.codewords, m.rows * m.columns);
  }
}

TEST(PlacementTest, CornerAndFixedPatterns) {
  // 10 x 10: no fixed pattern; 12 x 12 and 16 x 16: fixed pattern at the lower right.
  EXPECT_EQ(FactsOf(8, 8).fixed, 0);
  EXPECT_EQ(FactsOf(8, 8).codewords, 8);
  std::vector<std::int32_t> t(100);
  BuildPlacementTable(t.data(), 10, 10);
  EXPECT_EQ(t[99], PLACEMENT_FIXED);
  EXPECT_EQ(t[88], PLACEMENT_FIXED);
  EXPECT_EQ(t[98], PLACEMENT_UNASSIGNED);
  EXPECT_EQ(t[89], PLACEMENT_UNASSIGNED);
  EXPECT_EQ(FactsOf(14, 14).fixed, 2);

  // Each corner pattern shows in the bit numbers it gives modules no standard shape reaches.
  struct Case {
    int rows, columns;
    int r, c;  // a module the corner pattern fills
    int bit;
  };
  const Case cases[] = {
      {12, 12, 11, 0, 1},  // pattern 1: (nrow-1, 0) is bit 1
      {12, 12, 11, 2, 3},  // (nrow-1, 2) bit 3
      {14, 14, 11, 0, 1},  // pattern 2: (nrow-3, 0) bit 1
      {14, 14, 0, 10, 4},  // (0, ncol-4) bit 4
      {6, 28, 3, 0, 1},    // pattern 3 (8 x 32): (nrow-3, 0) bit 1
      {6, 28, 3, 27, 8},   // (3, ncol-1) bit 8
      {6, 16, 5, 15, 2},   // pattern 4 (8 x 18): (nrow-1, ncol-1) bit 2
      {6, 16, 1, 13, 6},   // (1, ncol-3) bit 6
  };
  for (const Case& c : cases) {
    std::vector<std::int32_t> table(static_cast<std::size_t>(c.rows) * c.columns);
    BuildPlacementTable(table.data(), c.rows, c.columns);
    const int v = table[static_cast<std::size_t>(c.r) * c.columns + c.c];
    EXPECT_EQ(v % 10, c.bit) << c.rows << "x" << c.columns << " (" << c.r << "," << c.c << ")";
  }
}

TEST(PlacementTest, StripDropsFinderAndAlignmentModules) {
  // 32 x 32: four regions; symbol (1, 17) is the first interior module of the upper right
  // region and lands in mapping row 0, column 14.
  SymbolSize s{};
  ASSERT_EQ(LookupSymbolSize(32, 32, &s), 0);
  std::vector<uint8> modules(32 * 32, 0);
  modules[1 * 32 + 17] = 1;
  modules[0] = 1;            // finder and clock modules never reach the mapping
  modules[1 * 32 + 15] = 1;  // the alignment bar
  modules[16 * 32 + 1] = 1;  // row 16 holds the top clock of the lower regions
  std::vector<uint8> mapping(28 * 28, 7);
  StripFinderPatterns(modules.data(), mapping.data(), s);
  for (int i = 0; i < 28 * 28; ++i) {
    EXPECT_EQ(mapping[i], i == 14 ? 1 : 0) << "mapping " << i / 28 << "," << i % 28;
  }
}

TEST(PlacementTest, ReadCodewordsSetsTheBitsOfEachCodeword) {
  // Mapping of 8 x 8: all light gives zeros; the module holding bit 1 of codeword 1 gives 0x80.
  std::vector<std::int32_t> table(64);
  BuildPlacementTable(table.data(), 8, 8);
  std::vector<uint8> mapping(64, 0);
  std::vector<uint8> codewords(8, 0);
  ASSERT_EQ(ReadCodewords(mapping.data(), codewords.data(), 8, 8, 8), 0);
  EXPECT_EQ(codewords, std::vector<uint8>(8, 0));
  for (int i = 0; i < 64; ++i) {
    mapping[i] = table[i] == 11 ? 1 : 0;
  }
  ASSERT_EQ(ReadCodewords(mapping.data(), codewords.data(), 8, 8, 8), 0);
  EXPECT_EQ(codewords[0], 0x80);

  // Dimensions no ECC200 size has leave the array untouched.
  std::vector<uint8> untouched(8, 0x55);
  EXPECT_EQ(ReadCodewords(mapping.data(), untouched.data(), 8, 4, 16), 0);
  EXPECT_EQ(ReadCodewords(mapping.data(), untouched.data(), 8, 7, 8), 0);
  EXPECT_EQ(untouched, std::vector<uint8>(8, 0x55));
}

TEST(PlacementTest, TableAllocationFailureFailsTheRead) {
  std::vector<uint8> mapping(64, 1);
  std::vector<uint8> codewords(8, 0);
  DmAllocResetStats();
  DmAllocFailAt(1);
  EXPECT_EQ(ReadCodewords(mapping.data(), codewords.data(), 8, 8, 8), ERR_SYM_ALLOC);
  DmAllocFailAt(0);
  EXPECT_EQ(codewords, std::vector<uint8>(8, 0));
  EXPECT_EQ(DmAllocStats().live, 0);
}

}  // namespace
}  // namespace dm
