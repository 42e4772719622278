#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/alloc.h"
#include "tracing/stage.h"
#include "tracing/tracing.h"

namespace dm {
namespace {

struct Map {
  int width;
  int height;
  std::vector<uint8> bytes;
  Map(int w, int h) : width(w), height(h), bytes(static_cast<std::size_t>(w) * h, 0) {}
  uint8& at(int x, int y) { return bytes[static_cast<std::size_t>(y) * width + x]; }
  int Fill(int x, int y) {
    return FillEdgeComponent(bytes.data(), width, height, width, Point{x, y}, MARK_VALUE, 0,
                             FILL_GAP);
  }
};

TEST(FillEdgeComponentTest, EverySecondColumnFillsInOnePass) {
  Map map(40, 5);
  for (int x = 0; x < 40; x += 2) {
    map.at(x, 2) = EDGE_VALUE;
  }
  EXPECT_EQ(map.Fill(10, 2), 20);
  for (int x = 0; x < 40; ++x) {
    EXPECT_EQ(map.at(x, 2), x % 2 == 0 ? MARK_VALUE : 0) << x;
  }
}

TEST(FillEdgeComponentTest, BridgesSixBackgroundPixelsNotSeven) {
  struct Case {
    int gap;
    bool joined;
  };
  for (const Case c : {Case{6, true}, Case{7, false}}) {
    // Along a row.
    Map row(40, 3);
    row.at(5, 1) = EDGE_VALUE;
    row.at(5 + c.gap + 1, 1) = EDGE_VALUE;
    row.Fill(5, 1);
    EXPECT_EQ(row.at(5 + c.gap + 1, 1), c.joined ? MARK_VALUE : EDGE_VALUE) << "row gap " << c.gap;
    // Down a column: rows up to FILL_GAP away are searched under the row's extent, so rows 6
    // apart are joined and rows 7 apart are not.
    const int rows = c.gap;
    Map column(5, 40);
    column.at(2, 5) = EDGE_VALUE;
    column.at(2, 5 + rows) = EDGE_VALUE;
    column.Fill(2, 5);
    EXPECT_EQ(column.at(2, 5 + rows), c.joined ? MARK_VALUE : EDGE_VALUE) << "rows " << rows;
    // And from below upwards.
    Map up(5, 40);
    up.at(2, 5) = EDGE_VALUE;
    up.at(2, 5 + rows) = EDGE_VALUE;
    up.Fill(2, 5 + rows);
    EXPECT_EQ(up.at(2, 5), c.joined ? MARK_VALUE : EDGE_VALUE) << "upwards, rows " << rows;
  }
}

TEST(FillEdgeComponentTest, FollowsADiagonalEdgeAndLeavesClutter) {
  Map map(80, 80);
  for (int i = 0; i < 30; i += 2) {
    // A diagonal edge two samples thick, every second pixel.
    map.at(10 + i, 10 + i) = EDGE_VALUE;
    map.at(12 + i, 10 + i) = EDGE_VALUE;
  }
  map.at(60, 60) = EDGE_VALUE;       // clutter 20 pixels beyond its end
  map.at(14, 10 + 14) = EDGE_VALUE;  // and beside it, more than 6 pixels off along the row
  EXPECT_EQ(map.Fill(10, 10), 30);
  EXPECT_EQ(map.at(38, 38), MARK_VALUE);
  EXPECT_EQ(map.at(40, 38), MARK_VALUE);
  EXPECT_EQ(map.at(60, 60), EDGE_VALUE);
  EXPECT_EQ(map.at(14, 24), EDGE_VALUE);
  // A seed that is already filled writes nothing more.
  EXPECT_EQ(map.Fill(10, 10), 0);
  // A diagonal only one sample thick is not followed: the rows below are searched one pixel
  // beyond the row's extent only.
  Map thin(40, 40);
  thin.at(10, 10) = EDGE_VALUE;
  thin.at(12, 12) = EDGE_VALUE;
  EXPECT_EQ(thin.Fill(10, 10), 1);
  EXPECT_EQ(thin.at(12, 12), EDGE_VALUE);
}

TEST(FillEdgeComponentTest, StackFailureIsReported) {
  Map map(20, 20);
  map.at(3, 3) = EDGE_VALUE;
  const long long live = DmAllocStats().live;
  DmAllocFailAt(1);
  EXPECT_EQ(map.Fill(3, 3), ERR_NO_MEMORY);
  DmAllocFailAt(0);
  EXPECT_EQ(DmAllocStats().live, live);
}

// An L whose first arm runs down x = 20 from (20, 10) to the corner (20, 60) and whose second
// arm runs right from the corner to (20 + armB - 1, 60): walk B has armB points.
SymbolCandidate VerticalL(int armB) {
  return SymbolCandidate{{20, 10, 20, 50}, {25, 60, 20 + armB - 1, 60}, {20, 60}, 0, 0.0};
}

struct Marked {
  Map map;
  bool fillFlag = false;
  int status = 0;
  Marked(Map m, const SymbolCandidate& c) : map(std::move(m)) {
    std::vector<Point> points(static_cast<std::size_t>(map.width + map.height));
    std::vector<uint8> values(points.size());
    status = MarkSymbolEdges(map.bytes.data(), map.width, map.height, map.width, &c, points.data(),
                             values.data(), &fillFlag);
  }
};

TEST(MarkSymbolEdgesTest, ScanLinesEverySixthPointOfTheOtherArm) {
  // Isolated edge pixels on the vertical lines through walk-B points 6, 12, ..., 36, eight rows
  // apart so that no fill joins two of them, and off the horizontal scan lines (rows 16, 22,
  // ..., 52) of the second phase.
  Map map(100, 100);
  const int rows[] = {15, 23, 31, 39, 47, 55};
  for (int i = 1; i <= 6; ++i) {
    map.at(20 + 6 * i, rows[i - 1]) = EDGE_VALUE;
  }
  // Walk B of 40 points: lines through points 6 .. 30; point 36 is not used (6 * 7 > 40).
  Marked forty(map, VerticalL(40));
  ASSERT_EQ(forty.status, OK);
  EXPECT_TRUE(forty.fillFlag);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(forty.map.at(20 + 6 * i, rows[i - 1]), i <= 5 ? MARK_VALUE : EDGE_VALUE) << i;
  }
  // Walk B of 11 points: the first phase scans walk A only.
  Marked eleven(map, VerticalL(11));
  ASSERT_EQ(eleven.status, OK);
  EXPECT_FALSE(eleven.fillFlag);
  EXPECT_EQ(eleven.map.at(26, 15), EDGE_VALUE);
}

TEST(MarkSymbolEdgesTest, SecondPhaseScansParallelToTheSecondArm) {
  Map map(100, 100);
  map.at(40, 16) = EDGE_VALUE;  // on the row through walk-A point 6
  map.at(40, 58) = EDGE_VALUE;  // on the row through walk-A point 48: 6 * 9 > 51, not used
  map.at(80, 16) = EDGE_VALUE;  // beyond the right guess x = 59
  Marked m(map, VerticalL(40));
  EXPECT_TRUE(m.fillFlag);
  EXPECT_EQ(m.map.at(40, 16), MARK_VALUE);
  EXPECT_EQ(m.map.at(40, 58), EDGE_VALUE);
  EXPECT_EQ(m.map.at(80, 16), EDGE_VALUE);
}

TEST(MarkSymbolEdgesTest, NoEdgeMetLeavesTheFlagClear) {
  Map map(100, 100);
  map.at(90, 90) = EDGE_VALUE;
  Marked m(map, VerticalL(40));
  ASSERT_EQ(m.status, OK);
  EXPECT_FALSE(m.fillFlag);
  EXPECT_EQ(m.map.bytes, map.bytes);
}

TEST(MarkSymbolEdgesTest, WalksLongerThanTheBuffersStayInside) {
  // A corner far outside a small image: every walk is longer than width + height points.
  Map map(30, 20);
  for (int x = 0; x < 30; x += 2) {
    map.at(x, 8) = EDGE_VALUE;  // met by the second phase's line through walk-A point 6
  }
  const SymbolCandidate far{{5, 2, 5, 15}, {10, 4000, 28, 4000}, {5, 4000}, 0, 0.0};
  Marked m(map, far);
  EXPECT_EQ(m.status, OK);
  EXPECT_TRUE(m.fillFlag);
  const SymbolCandidate wild{{-3000, 7, 3000, 9}, {2900, -4000, 2950, 5000}, {2990, 9}, 0, 0.0};
  Marked w(map, wild);
  EXPECT_EQ(w.status, OK);
}

TEST(DecodeByTracingTest, ImageAndEdgeMapAreUntouched) {
  const int w = 120;
  const int h = 100;
  std::vector<uint8> pixels(static_cast<std::size_t>(w) * h, 230);
  std::vector<uint8> edges(pixels.size(), 0);
  // A dark square with its outline in the edge map at every second pixel.
  for (int y = 30; y <= 70; ++y) {
    for (int x = 30; x <= 70; ++x) {
      pixels[static_cast<std::size_t>(y) * w + x] = 20;
    }
  }
  for (int i = 30; i <= 70; i += 2) {
    edges[static_cast<std::size_t>(30) * w + i] = EDGE_VALUE;
    edges[static_cast<std::size_t>(70) * w + i] = EDGE_VALUE;
    edges[static_cast<std::size_t>(i) * w + 30] = EDGE_VALUE;
    edges[static_cast<std::size_t>(i) * w + 70] = EDGE_VALUE;
  }
  const std::vector<uint8> pixelsBefore = pixels;
  const std::vector<uint8> edgesBefore = edges;
  const SymbolCandidate candidates[2] = {
      {{30, 32, 30, 66}, {34, 70, 68, 70}, {30, 70}, 0, 0.0},
      {{70, 68, 70, 34}, {66, 30, 32, 30}, {70, 30}, 0, 0.0},
  };
  TracedSymbol traced{};
  const long long live = DmAllocStats().live;
  EXPECT_NE(DecodeByTracing(pixels.data(), w, h, w, edges.data(), candidates, 2, &traced), OK);
  EXPECT_EQ(pixels, pixelsBefore);
  EXPECT_EQ(edges, edgesBefore);
  EXPECT_EQ(DmAllocStats().live, live);
  EXPECT_EQ(DecodeByTracing(pixels.data(), w, h, w, edges.data(), candidates, 0, &traced),
            ERR_NOT_FOUND);
}

TEST(DecodeByTracingTest, ExtremeCandidateGeometryStaysInsideEveryBuffer) {
  // Candidates as no locator makes them, with ends and corners anywhere in the int range: every
  // walk, scan, fit and sampling must stay within its buffer and its arithmetic within range.
  const int w = 48;
  const int h = 40;
  std::vector<uint8> pixels(static_cast<std::size_t>(w) * h, 200);
  std::vector<uint8> edges(pixels.size(), 0);
  for (int y = 0; y < h; y += 2) {
    for (int x = (y / 2) % 4; x < w; x += 4) {
      edges[static_cast<std::size_t>(y) * w + x] = EDGE_VALUE;
      pixels[static_cast<std::size_t>(y) * w + x] = 10;
    }
  }
  const int big = 2147483647;
  const int small = -2147483647 - 1;
  const SymbolCandidate candidates[] = {
      {{small, small, big, big}, {big, small, small, big}, {0, 0}, 0, 0.0},
      {{10, 10, 10, 30}, {12, 32, 40, 32}, {big, big}, 0, 0.0},
      {{10, 10, 10, 30}, {12, 32, 40, 32}, {small, 5}, 0, 0.0},
      {{5, 2, 5, 15}, {10, 4000, 28, 4000}, {5, 4000}, 0, 0.0},
      {{-3000, 7, 3000, 9}, {2900, -4000, 2950, 5000}, {2990, 9}, 0, 0.0},
      {{20, 20, 20, 20}, {20, 20, 20, 20}, {20, 20}, 0, 0.0},
      {{0, 0, 0, 39}, {0, 39, 47, 39}, {0, 39}, 0, 0.0},
      {{47, 39, 47, 0}, {47, 0, 0, 0}, {47, 0}, 0, 0.0},
  };
  TracedSymbol traced{};
  const long long live = DmAllocStats().live;
  const int n = static_cast<int>(sizeof(candidates) / sizeof(candidates[0]));
  EXPECT_NE(DecodeByTracing(pixels.data(), w, h, w, edges.data(), candidates, n, &traced), OK);
  EXPECT_EQ(DmAllocStats().live, live);
}

TEST(DecodeByTracingTest, AllocationFailuresEndTheStageAndReleaseEverything) {
  const int w = 64;
  const int h = 64;
  std::vector<uint8> pixels(static_cast<std::size_t>(w) * h, 230);
  std::vector<uint8> edges(pixels.size(), 0);
  for (int i = 10; i <= 50; i += 2) {
    edges[static_cast<std::size_t>(10) * w + i] = EDGE_VALUE;
    edges[static_cast<std::size_t>(50) * w + i] = EDGE_VALUE;
    edges[static_cast<std::size_t>(i) * w + 10] = EDGE_VALUE;
    edges[static_cast<std::size_t>(i) * w + 50] = EDGE_VALUE;
  }
  const SymbolCandidate c{{10, 12, 10, 46}, {14, 50, 48, 50}, {10, 50}, 0, 0.0};
  TracedSymbol traced{};
  DmAllocResetStats();
  const long long live = DmAllocStats().live;
  DecodeByTracing(pixels.data(), w, h, w, edges.data(), &c, 1, &traced);
  const long long allocations = DmAllocStats().allocations;
  ASSERT_GT(allocations, 5);
  for (long long k = 1; k <= allocations; ++k) {
    DmAllocFailAt(k);
    const int status = DecodeByTracing(pixels.data(), w, h, w, edges.data(), &c, 1, &traced);
    DmAllocFailAt(0);
    EXPECT_NE(status, OK) << k;
    EXPECT_EQ(DmAllocStats().live, live) << k;
  }
  // The working map failing is reported as nothing found.
  DmAllocFailAt(1);
  EXPECT_EQ(DecodeByTracing(pixels.data(), w, h, w, edges.data(), &c, 1, &traced), ERR_NOT_FOUND);
  DmAllocFailAt(0);
}

}  // namespace
}  // namespace dm
