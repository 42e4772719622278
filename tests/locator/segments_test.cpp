/*
 * Tests the path from edge map to segments, piece by piece and then as a whole: scanning a row for
 * marked samples, filling a connected component, classifying its gradient direction, tracing lines
 * and extracting them from a grey image. Grid supplies small synthetic maps with gradients for the
 * middle stages, while the last tests start from pixels. The scan and the fill are also compared
 * with simple reference versions on pseudo-random data from fixed seeds, so a failure repeats on
 * each run. Tracing and filling erase what they visit, so a map serves for one pass only.
 * Allocation failures are injected through DmAllocFailAt, which has to be reset to 0 afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/alloc.h"
#include "locator/locator_internal.h"
#include "locator_fixtures.h"

namespace dm {
namespace {

using test::Image;
using test::SameSegment;
using test::SegmentList;

// A direction map with its gradients, for TraceSegments and FillComponent.
struct Grid {
  int width;
  int height;
  // One byte per sample, row by row without padding; a nonzero byte marks an edge sample. It must
  // stay declared before gx and gy, because members are initialised in declaration order and the
  // constructor sizes both from map.size().
  std::vector<uint8> map;
  std::vector<std::int16_t> gx, gy;
  Grid(int w, int h)
      : width(w), height(h), map(static_cast<std::size_t>(w) * h), gx(map.size()), gy(map.size()) {}
  // Writes the mark and its gradient together, since tracing derives the direction of a segment
  // from the gradients under the marked samples. No bounds check: x and y must lie inside the
  // grid.
  void Set(int x, int y, int sx, int sy, uint8 value = 1) {
    const std::size_t at = static_cast<std::size_t>(y) * width + x;
    map[at] = value;
    gx[at] = static_cast<std::int16_t>(sx);
    gy[at] = static_cast<std::int16_t>(sy);
  }
  void SetAll(const std::vector<Point>& points, int sx, int sy) {
    for (const Point& p : points) {
      Set(p.x, p.y, sx, sy);
    }
  }
  // True once every mark is gone, which is how the tests verify that tracing consumed rejected
  // components as well as those that gave a segment.
  bool Empty() const {
    return std::all_of(map.begin(), map.end(), [](uint8 b) { return b == 0; });
  }
  // The grid tracing parameters of the locator: extent 5, merge 5, join 20, length 10.
  std::vector<Segment> Trace(int minLength = 10) {
    // The map is used up by the call, so a second Trace on the same Grid finds nothing unless
    // samples are set again.
    SegmentList list;
    const int n = TraceSegments(map.data(), width, height, width, gx.data(), gy.data(), 5, 5, 20,
                                minLength, list.get());
    EXPECT_EQ(n, list.array.count);
    return list.items();
  }
};

// Both ends are included, so n samples span n - 1 steps: a run of 30 from x = 5 ends at x = 34,
// and a run of 11 is 10 long.
std::vector<Point> SampleRun(int x0, int y0, int dx, int dy, int n) {
  std::vector<Point> points;
  for (int i = 0; i < n; ++i) {
    points.push_back(Point{x0 + i * dx, y0 + i * dy});
  }
  return points;
}

// The word-at-a-time scan against a byte-by-byte one: every start and end, with the marked
// samples at every offset within a word, none at all, and rows that end inside a word.
TEST(NextNonZeroTest, AgreesWithAByteScan) {
  std::uint32_t state = 2718;
  // A linear congruential generator whose unsigned arithmetic wraps by definition. The low 8 bits
  // are shifted out because they repeat with short periods; the result lies in 0 .. n - 1.
  auto next = [&state](int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  };
  for (int round = 0; round < 400; ++round) {
    const int length = 1 + next(40);
    std::vector<uint8> row(static_cast<std::size_t>(length), 0);
    // Every fourth round leaves the row blank, so the scan has to run to its end. Otherwise one to
    // three marks are set, and they may fall on the same sample.
    const int marks = round % 4 == 0 ? 0 : 1 + next(3);
    for (int m = 0; m < marks; ++m) {
      row[static_cast<std::size_t>(next(length))] = static_cast<uint8>(1 + next(255));
    }
    for (int x = 0; x <= length; ++x) {
      // Starting at end == x includes the empty range, for which the answer is x itself. When
      // nothing is marked in the range the answer is end, even if a mark follows just behind it.
      for (int end = x; end <= length; ++end) {
        int want = x;
        while (want < end && row[static_cast<std::size_t>(want)] == 0) {
          ++want;
        }
        ASSERT_EQ(NextNonZero(row.data(), x, end), want)
            << "round " << round << " from " << x << " to " << end;
      }
    }
  }
}

TEST(TraceSegmentsTest, DirectionKeepsTheDarkSideOnTheLeft) {
  struct Case {
    std::string name;
    std::vector<Point> samples;
    int gx, gy;
    Segment expected;
  };
  // The gradient points towards the dark side, with y growing downwards: gy = 100 means dark
  // below. Someone walking with the dark on their left then heads left, so the run from x = 5 to x
  // = 34 comes back as (34, 10)-(5, 10).
  const std::vector<Case> cases = {
      {"horizontal, dark below: right to left",
       SampleRun(5, 10, 1, 0, 30),
       0,
       100,
       {34, 10, 5, 10}},
      {"horizontal, dark above: left to right",
       SampleRun(5, 10, 1, 0, 30),
       0,
       -100,
       {5, 10, 34, 10}},
      {"vertical, dark left: upwards", SampleRun(10, 5, 0, 1, 30), -100, 0, {10, 34, 10, 5}},
      {"vertical, dark right: downwards", SampleRun(10, 5, 0, 1, 30), 100, 0, {10, 5, 10, 34}},
      {"diagonal, dark upper right: downwards",
       SampleRun(5, 5, 1, 1, 30),
       100,
       -100,
       {5, 5, 34, 34}},
      {"diagonal, dark lower left: upwards", SampleRun(5, 5, 1, 1, 30), -100, 100, {34, 34, 5, 5}},
      {"anti-diagonal, dark lower right: down to the left",
       SampleRun(5, 34, 1, -1, 30),
       100,
       100,
       {34, 5, 5, 34}},
  };
  for (const Case& c : cases) {
    Grid grid(48, 40);
    grid.SetAll(c.samples, c.gx, c.gy);
    const std::vector<Segment> segments = grid.Trace();
    ASSERT_EQ(segments.size(), 1u) << c.name;
    EXPECT_TRUE(SameSegment(segments[0], c.expected))
        << c.name << ": " << testing::PrintToString(segments[0]);
    EXPECT_TRUE(grid.Empty()) << c.name << ": tracing erases the map";
  }
}

TEST(TraceSegmentsTest, SmallComponentsAndShortSegmentsAreDropped) {
  struct Case {
    std::string name;
    std::vector<Point> samples;
    std::size_t segments;
  };
  // The block holds 16 samples, more than the run of 11 that is kept, so it is the extent of 3,
  // under the minimum of 5, that rules it out and not the sample count.
  std::vector<Point> block;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      block.push_back(Point{10 + x, 10 + y});
    }
  }
  const std::vector<Case> cases = {
      {"4 x 4 block: extent 3 in both axes", block, 0},
      {"run of 10: squared length 81", SampleRun(3, 3, 1, 0, 10), 0},
      {"run of 11: length exactly 10", SampleRun(3, 3, 1, 0, 11), 1},
  };
  for (const Case& c : cases) {
    Grid grid(30, 30);
    grid.SetAll(c.samples, 0, 100);
    EXPECT_EQ(grid.Trace().size(), c.segments) << c.name;
    EXPECT_TRUE(grid.Empty()) << c.name;
  }
}

// k = n / 20 grid units of tolerance, at most 3: fewer than 20 samples must lie exactly on the
// line.
TEST(TraceSegmentsTest, StraightnessToleranceGrowsWithTheComponent) {
  // A level run followed by samples that climb one row per column until they are `rise` rows away.
  // Moving one column each time keeps neighbours touching at least at a corner, so the whole shape
  // is a single component.
  auto bent = [](int straight, int shifted, int rise) {
    std::vector<Point> points = SampleRun(2, 10, 1, 0, straight);
    for (int i = 0; i < shifted; ++i) {
      points.push_back(Point{2 + straight + i, 10 + std::min(i + 1, rise)});
    }
    return points;
  };
  struct Case {
    std::string name;
    std::vector<Point> samples;
    bool kept;
  };
  // Integer division sets the tolerance: 19 / 20 = 0 refuses even a single step, 40 / 20 = 2
  // absorbs a step of one row but not a climb of ten, and 80 / 20 = 4 is capped at 3.
  const std::vector<Case> cases = {
      {"19 samples, one step of one row", bent(15, 4, 1), false},
      {"19 samples, straight", SampleRun(2, 10, 1, 0, 19), true},
      {"40 samples, one step of one row", bent(30, 10, 1), true},
      {"40 samples, bending away by 10 rows", bent(30, 10, 10), false},
      {"80 samples, steps of one row: within 3", bent(50, 30, 1), true},
  };
  for (const Case& c : cases) {
    Grid grid(100, 40);
    grid.SetAll(c.samples, 0, -100);
    EXPECT_EQ(grid.Trace().size(), c.kept ? 1u : 0u) << c.name;
  }
}

TEST(TraceSegmentsTest, PiecesOfOneEdgeAreMergedAndBridged) {
  Grid grid(80, 20);
  // Dark above, running right: pieces separated by gaps of 2 and 8 samples.
  grid.SetAll(SampleRun(2, 5, 1, 0, 20), 0, -100);   // 2 .. 21
  grid.SetAll(SampleRun(24, 5, 1, 0, 20), 0, -100);  // 24 .. 43: gap 3 from 21, merged
  grid.SetAll(SampleRun(52, 5, 1, 0, 20), 0, -100);  // 52 .. 71: gap 9 from 43, bridged
  const std::vector<Segment> segments = grid.Trace();
  // Merging replaces its pieces while bridging keeps them, which gives two segments plus the
  // bridge. The bridge is allowed because the pieces measure 41 + 19 = 60 of its 69, well over two
  // thirds.
  ASSERT_EQ(segments.size(), 3u);
  const std::vector<Segment> expected = {{2, 5, 43, 5}, {52, 5, 71, 5}, {2, 5, 71, 5}};
  for (const Segment& e : expected) {
    EXPECT_TRUE(std::any_of(segments.begin(), segments.end(), [&](const Segment& s) {
      return SameSegment(s, e);
    })) << testing::PrintToString(e);
  }
}

TEST(FillComponentTest, CollectsAnEightConnectedComponent) {
  Grid grid(12, 8);
  // A diagonal staircase joined only at corners, plus a separate sample.
  const std::vector<Point> component = {{1, 1}, {2, 2}, {3, 3}, {4, 2}, {5, 1}, {6, 1}, {7, 2}};
  grid.SetAll(component, 1, 1);
  grid.Set(10, 6, 1, 1);
  test::OwnedArray points(static_cast<int>(sizeof(Point)));
  ComponentBox box{};
  // The seed is the lowest sample of the V, so the fill must climb both branches through diagonal
  // neighbours. New value and boundary are both 0, as in tracing: filled samples then stop the
  // scan just as the background does.
  const int n = FillComponent(grid.map.data(), 12, 8, 12, 3, 3, 0, 0, points.get(), &box);
  ASSERT_GT(n, 0);
  EXPECT_EQ(n, points.array.count);
  // Sets are compared because the fill may record a sample more than once and its order isn't the
  // subject here.
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < points.array.count; ++i) {
    const Point p = *RecordAt<Point>(points.array, i);
    seen.insert({p.x, p.y});
  }
  std::set<std::pair<int, int>> expected;
  for (const Point& p : component) {
    expected.insert({p.x, p.y});
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(box.minX, 1);
  EXPECT_EQ(box.minY, 1);
  EXPECT_EQ(box.maxX, 7);
  EXPECT_EQ(box.maxY, 3);
  // The component is erased; the separate sample is not.
  for (const Point& p : component) {
    EXPECT_EQ(grid.map[static_cast<std::size_t>(p.y) * 12 + p.x], 0);
  }
  EXPECT_EQ(grid.map[6 * 12 + 10], 1);
}

// With a boundary value other than the new value, the fill spreads over every sample that is
// neither and stops at the boundary.
TEST(FillComponentTest, StopsAtTheBoundaryValue) {
  Grid grid(6, 5);
  std::fill(grid.map.begin(), grid.map.end(), 1);
  // The wall spans the full height. With diagonal neighbours counted as connected, a gap of one
  // sample would let the fill through to the right side.
  for (int y = 0; y < 5; ++y) {
    grid.Set(3, y, 0, 0, 9);
  }
  test::OwnedArray points(static_cast<int>(sizeof(Point)));
  ComponentBox box{};
  const int n = FillComponent(grid.map.data(), 6, 5, 6, 0, 4, 2, 9, points.get(), &box);
  // Three columns of five rows make 15 samples; repeats may raise the number, so only the lower
  // bound is fixed.
  EXPECT_GE(n, 15);
  EXPECT_EQ(box.maxX, 2);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      const int expected = x < 3 ? 2 : x == 3 ? 9 : 1;
      EXPECT_EQ(grid.map[static_cast<std::size_t>(y) * 6 + x], expected) << x << ", " << y;
    }
  }
}

// The fill written plainly, with the standard library's containers: the sequence of samples
// (repeats included, which weigh in the line fit), the box and the map the locator's fill must
// reproduce exactly.
struct PlainFill {
  std::vector<Point> points;
  ComponentBox box{};
};

// Scanline fill with an explicit stack. Each popped point is recorded, extended right and then
// left up to the boundary value, and the neighbouring rows are searched for new starting points. A
// point already on the stack isn't checked again when popped, and a scan stops only at the
// boundary, not at samples already filled, so with distinct values a sample can be recorded
// repeatedly. Those repeats are part of the expected sequence.
PlainFill FillPlainly(std::vector<uint8>& map, int w, int h, int x, int y, uint8 newValue,
                      uint8 boundary) {
  auto at = [&](int cx, int cy) -> uint8& { return map[static_cast<std::size_t>(cy) * w + cx]; };
  auto fillable = [&](int cx, int cy) { return at(cx, cy) != newValue && at(cx, cy) != boundary; };
  PlainFill out;
  // Minima start beyond the grid and maxima at 0, so the first sample taken sets all four sides.
  out.box = ComponentBox{w, h, 0, 0};
  auto take = [&](int cx, int cy) {
    at(cx, cy) = newValue;
    out.box = ComponentBox{std::min(out.box.minX, cx), std::min(out.box.minY, cy),
                           std::max(out.box.maxX, cx), std::max(out.box.maxY, cy)};
    out.points.push_back(Point{cx, cy});
  };
  std::vector<Point> stack = {Point{x, y}};
  while (!stack.empty()) {
    const Point p = stack.back();
    stack.pop_back();
    take(p.x, p.y);
    int right = p.x + 1;
    for (; right < w && at(right, p.y) != boundary; ++right) {
      take(right, p.y);
    }
    // After the scans, right and left stand one step outside the filled run unless the grid ends
    // there. That extra column on each side makes the fill eight-connected: a run over 2 .. 4
    // searches columns 1 .. 5 in the rows above and below.
    right = std::min(right, w - 1);
    int left = p.x - 1;
    for (; left >= 0 && at(left, p.y) != boundary; --left) {
      take(left, p.y);
    }
    left = std::max(left, 0);
    auto pushRuns = [&](int row) {
      for (int cx = left; cx <= right; ++cx) {
        // Pushes one point per run of fillable samples, its rightmost within the range. The test
        // for cx == right must come first: at the last column it prevents reading cx + 1, which
        // would lie in the next row or past the end of the map.
        if (fillable(cx, row) && (cx == right || !fillable(cx + 1, row))) {
          stack.push_back(Point{cx, row});
        }
      }
    };
    // The row below is pushed first, so the row above is popped and filled first. Swapping the two
    // blocks would fill the same area but change the sequence that the comparison relies on.
    if (p.y + 1 < h) {
      pushRuns(p.y + 1);
    }
    if (p.y >= 1) {
      pushRuns(p.y - 1);
    }
  }
  return out;
}

// The fill against the plain one from every sample a scan meets, on random maps of a few
// sizes and densities: sparse ones of small components and dense ones whose components outgrow
// the first blocks of the point list and the stack, with the tracing's values (new value and
// boundary 0) and with a distinct boundary.
TEST(FillComponentTest, MatchesThePlainFillSampleForSample) {
  std::uint32_t state = 99;
  auto next = [&state](int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  };
  const int shapes[][2] = {{1, 1}, {9, 7}, {23, 17}, {70, 3}, {64, 40}};
  for (const auto& shape : shapes) {
    const int w = shape[0];
    const int h = shape[1];
    for (int percent : {15, 45, 75}) {
      for (const bool distinct : {false, true}) {
        const uint8 newValue = distinct ? 2 : 0;
        const uint8 boundary = distinct ? 9 : 0;
        std::vector<uint8> map(static_cast<std::size_t>(w) * h);
        for (uint8& b : map) {
          // With a distinct boundary, roughly half of the unmarked samples become walls and the
          // rest stay 0. Those zeros are neither new value nor boundary, so there the fill runs
          // across them as well.
          b = next(100) < percent ? 1 : (distinct && next(2) == 0 ? boundary : 0);
        }
        std::vector<uint8> plainMap = map;
        const std::string where = std::to_string(w) + " x " + std::to_string(h) + ", " +
                                  std::to_string(percent) + " %" + (distinct ? ", boundary 9" : "");
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            // The map is read after the earlier fills, so a component is started once, from its
            // first sample in row order. Both maps receive the same fills and stay in step.
            if (map[static_cast<std::size_t>(y) * w + x] != 1) {
              continue;
            }
            test::OwnedArray points(static_cast<int>(sizeof(Point)));
            ComponentBox box{};
            const int n =
                FillComponent(map.data(), w, h, w, x, y, newValue, boundary, points.get(), &box);
            const PlainFill plain = FillPlainly(plainMap, w, h, x, y, newValue, boundary);
            ASSERT_EQ(n, static_cast<int>(plain.points.size())) << where;
            ASSERT_EQ(points.array.count, n) << where;
            for (int i = 0; i < n; ++i) {
              const Point p = *RecordAt<Point>(points.array, i);
              ASSERT_TRUE(p.x == plain.points[i].x && p.y == plain.points[i].y)
                  << where << ", seed (" << x << ", " << y << "), sample " << i;
            }
            ASSERT_TRUE(box.minX == plain.box.minX && box.minY == plain.box.minY &&
                        box.maxX == plain.box.maxX && box.maxY == plain.box.maxY)
                << where;
            // Comparing the complete maps also catches writes outside the component just filled.
            ASSERT_EQ(map, plainMap) << where;
          }
        }
      }
    }
  }
}

TEST(FillComponentTest, StackFailureIsReported) {
  Grid grid(10, 10);
  grid.SetAll(SampleRun(0, 0, 1, 1, 10), 1, 1);
  test::OwnedArray points(static_cast<int>(sizeof(Point)));
  ComponentBox box{};
  // Taken right before the failure is armed, so a block that the failing fill doesn't give back
  // shows up in the comparison at the end.
  const long long live = DmAllocStats().live;
  DmAllocFailAt(1);
  EXPECT_EQ(FillComponent(grid.map.data(), 10, 10, 10, 0, 0, 0, 0, points.get(), &box),
            ERR_NO_MEMORY);
  DmAllocFailAt(0);
  EXPECT_EQ(DmAllocStats().live, live);
}

TEST(GradientOctantTest, OctantsRunClockwiseFromDarkOnTheRight) {
  struct Case {
    std::int64_t x, y;
    int octant;
  };
  const std::int64_t big = 3'000'000'000LL;  // beyond 32 bits: a huge component's sum
  // Ties on a diagonal go to the octant nearer the x axis: (5, 5) is 1, but (4, 5) is 2. On the
  // axes themselves, x = 0 counts as positive x and y = 0 as positive y, so (0, -5) is 7 and (-5,
  // 0) is 4. The zero vector gives 1. The pair big, big + 1 differs by one in three billion, which
  // single-precision floats would lose.
  const std::vector<Case> cases = {
      {0, 0, 1},   {5, 0, 1},    {5, 5, 1},      {4, 5, 2},       {0, 5, 2},
      {-1, 5, 3},  {-5, 5, 4},   {-5, 0, 4},     {-5, -5, 5},     {-5, -4, 5},
      {-4, -5, 6}, {-1, -5, 6},  {0, -5, 7},     {4, -5, 7},      {5, -5, 8},
      {5, -1, 8},  {big, -1, 8}, {-big, big, 4}, {-big, -big, 5}, {big, big + 1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GradientOctant(c.x, c.y), c.octant) << c.x << ", " << c.y;
  }
}

// A vertical step with the dark side on the right is traced in map 0 and in both diagonal maps
// (map 3 one grid column further left). The axis copy is as long as the main-diagonal copy and
// goes; the two diagonal copies are never compared with each other and both stay. Coordinates
// come back doubled.
TEST(ExtractEdgeSegmentsTest, StepEdgeCopiesAtFullResolution) {
  Image image(80, 60, 230);
  image.Fill(13, 0, 80, 60, 20);
  std::vector<uint8> edgeMap(80 * 60);
  SegmentList lists[4];
  ASSERT_EQ(ExtractEdgeSegments(image.pixels.data(), 80, 60, 80, edgeMap.data(), 8, 10, 10, 40, 20,
                                lists[0].get(), lists[1].get(), lists[2].get(), lists[3].get()),
            OK);
  EXPECT_EQ(lists[0].array.count, 0);
  EXPECT_EQ(lists[1].array.count, 0);
  // Entries 0 and 1 are placeholders, as those lists must be empty. Halving the others gives grid
  // columns 7 and 6, one apart, and rows 1 to 28.
  const Segment expected[4] = {{}, {}, {14, 2, 14, 56}, {12, 2, 12, 56}};
  for (int k : {2, 3}) {
    ASSERT_EQ(lists[k].array.count, 1) << "list " << k;
    EXPECT_TRUE(SameSegment(lists[k].items()[0], expected[k]))
        << "list " << k << ": " << testing::PrintToString(lists[k].items()[0]);
  }
  EXPECT_EQ(edgeMap[10 * 80 + 14], 255);
  EXPECT_EQ(edgeMap[10 * 80 + 12], 255);
}

TEST(ExtractEdgeSegmentsTest, ArgumentsAndAllocationFailures) {
  Image image(60, 60, 255);
  image.Fill(20, 20, 40, 40, 0);
  std::vector<uint8> edgeMap(60 * 60);
  SegmentList lists[4];
  // The stride stays 60 and the first three lists are fixed; only the arguments under test vary.
  auto run = [&](const uint8* pixels, int w, int h, uint8* edge, RecordArray* list3) {
    return ExtractEdgeSegments(pixels, w, h, 60, edge, 8, 10, 10, 40, 20, lists[0].get(),
                               lists[1].get(), lists[2].get(), list3);
  };
  EXPECT_EQ(run(nullptr, 60, 60, edgeMap.data(), lists[3].get()), ERR_BAD_ARG);
  EXPECT_EQ(run(image.pixels.data(), -2, 60, edgeMap.data(), lists[3].get()), ERR_BAD_ARG);
  EXPECT_EQ(run(image.pixels.data(), 60, 60, edgeMap.data(), nullptr), ERR_BAD_ARG);
  // A null edge map is reported as a memory failure, unlike the other null pointers, which count
  // as bad arguments.
  EXPECT_EQ(run(image.pixels.data(), 60, 60, nullptr, lists[3].get()), ERR_NO_MEMORY);

  DmAllocResetStats();
  const long long live = DmAllocStats().live;
  // This undisturbed run counts the allocations, which gives the loop below its range.
  ASSERT_EQ(run(image.pixels.data(), 60, 60, edgeMap.data(), lists[3].get()), OK);
  const long long allocations = DmAllocStats().allocations;
  for (auto& list : lists) {
    for (const Segment& s : list.items()) {
      // % binds tighter than |, so one odd coordinate is enough to make the result nonzero.
      // Doubled grid coordinates are all even.
      EXPECT_EQ(s.x1 % 2 | s.y1 % 2 | s.x2 % 2 | s.y2 % 2, 0) << testing::PrintToString(s);
    }
  }
  for (long long k = 1; k <= allocations; ++k) {
    for (auto& list : lists) {
      RecordArrayClear(list.get());
    }
    // Armed right before the call and disarmed right after it, so the k-th allocation is counted
    // from the start of this run and the checks aren't affected.
    DmAllocFailAt(k);
    const int status = run(image.pixels.data(), 60, 60, edgeMap.data(), lists[3].get());
    DmAllocFailAt(0);
    // The working arrays are all-or-nothing; a failed fill or list growth only loses segments.
    EXPECT_TRUE(status == OK || status == ERR_NO_MEMORY) << "allocation " << k;
    EXPECT_EQ(DmAllocStats().live, live) << "allocation " << k;
  }
}

}  // namespace
}  // namespace dm
