// Side tracing: the start bound, the retrace loop (driven by a stand-in tracer) and whole fits of
// drawn and encoded symbols.
#include "mesh/sidetrace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "mesh/context.h"
#include "mesh/mesh.h"
#include "testkit/encoder.h"
#include "tests/borderfit/synthetic_symbol.h"

namespace dm {
namespace {

CandidateBlock BlockOf(const testfix::DrawnSymbol& d) {
  return CandidateBlock{d.ArmA(), d.ArmB(), d.Corner(), 0};
}

MeshContext ContextOf(const testfix::DrawnSymbol& d) {
  MeshContext c{};
  c.pixels = d.pixels.data();
  c.width = d.width;
  c.height = d.height;
  c.stride = d.width;
  c.block = BlockOf(d);
  return c;
}

TEST(StartNearCorner, Bounds) {
  const CandidateBlock block{Segment{0, 0, 0, -10}, Segment{0, 0, 20, 0}, Point{0, 0}, 0};
  struct Case {
    Point start;
    int selector;
    int pitch;
    bool expected;
  };
  const Case cases[] = {
      {{29, 0}, COLUMN_SIDE, 5, true},                                    // 841 < 900
      {{30, 0}, COLUMN_SIDE, 5, false},                                   // 900 is not below 900
      {{0, -29}, ROW_SIDE, 5, true},    {{40, 0}, COLUMN_SIDE, 0, true},  // twice arm B's 20
      {{41, 0}, COLUMN_SIDE, 0, false}, {{20, 0}, ROW_SIDE, 0, true},     // twice arm A's 10
      {{21, 0}, ROW_SIDE, 0, false},    {{0, 0}, ROW_SIDE, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsStartNearCorner(block, c.start, c.selector, c.pitch), c.expected)
        << c.start.x << "," << c.start.y << " selector " << c.selector << " pitch " << c.pitch;
  }
  // On the corner any arm length passes, none included.
  const CandidateBlock point{Segment{5, 5, 5, 5}, Segment{5, 5, 5, 5}, Point{5, 5}, 0};
  EXPECT_TRUE(IsStartNearCorner(point, Point{5, 5}, COLUMN_SIDE, 0));
  EXPECT_TRUE(IsStartNearCorner(point, Point{5, 5}, ROW_SIDE, 0));
  EXPECT_FALSE(IsStartNearCorner(point, Point{6, 5}, ROW_SIDE, 0));
  // Far starts do not overflow the squared distance.
  EXPECT_FALSE(IsStartNearCorner(block, Point{2000000000, -2000000000}, COLUMN_SIDE, 40000));
}

// The stand-in tracer gives the inner and outer lines of a drawn, upright symbol, a half module
// either side of the true far borders, optionally nudged on every call after the first two.
struct StandIn {
  int left = 0, top = 0, right = 0, half = 0;
  int calls = 0;
  int failFromCall = 1000;
  bool nudge = false;
  bool parallelColumnOuter = false;
};
StandIn standIn;

bool StandInTracer(const MeshContext*, CandidateBlock, Point, int selector, int, SideTrace* t) {
  ++standIn.calls;
  if (standIn.calls >= standIn.failFromCall) {
    t->lastRegion = 1;
    return false;
  }
  const int shift = standIn.nudge && standIn.calls > 2 ? standIn.calls % 2 : 0;
  if (selector == COLUMN_SIDE) {
    const int x = standIn.right;
    t->innerLine = Segment{x - standIn.half, 0, x - standIn.half, 10};
    t->outerLine = standIn.parallelColumnOuter
                       ? Segment{0, 50, 10, 50}
                       : Segment{x + standIn.half + shift, 0, x + standIn.half + shift, 10};
  } else {
    const int y = standIn.top;
    t->innerLine = Segment{0, y + standIn.half, 10, y + standIn.half};
    t->outerLine = Segment{0, y - standIn.half - shift, 10, y - standIn.half - shift};
  }
  return true;
}

struct LoopCase {
  const char* name;
  int rows, columns;
  int failFromCall;
  bool nudge;
  bool parallel;
  bool expected;
  int expectedCalls;
};

void RunLoop(const LoopCase& c) {
  const int module = 6;
  const testfix::DrawnSymbol d =
      testfix::DrawSymbol(testfix::PatternMatrix(c.rows, c.columns), module, 0.0, 4);
  standIn = StandIn{};
  standIn.left = 4 * module;
  standIn.top = 4 * module;
  standIn.right = 4 * module + c.columns * module;
  standIn.half = module / 2;
  standIn.failFromCall = c.failFromCall;
  standIn.nudge = c.nudge;
  standIn.parallelColumnOuter = c.parallel;
  const MeshContext context = ContextOf(d);
  SideTrace row{}, column{};
  const bool fitted = FitRegionSidesWith(StandInTracer, &context, context.block, d.Corner(),
                                         d.Corner(), &row, &column, 0);
  EXPECT_EQ(fitted, c.expected) << c.name;
  EXPECT_EQ(standIn.calls, c.expectedCalls) << c.name;
  if (fitted) {
    EXPECT_EQ(row.moduleCount, c.columns) << c.name;
    EXPECT_EQ(column.moduleCount, c.rows) << c.name;
  }
}

TEST(RegionSides, CountRatioDecidesOnARetrace) {
  const LoopCase cases[] = {
      // Row side counts the columns, column side the rows.
      {"10 and 18: retraced", 18, 10, 3, false, false, false, 3},
      {"18 and 10: retraced", 10, 18, 3, false, false, false, 3},
      {"14 and 26: trusted", 26, 14, 1000, false, false, true, 2},
      {"12 and 20: within the ratio", 20, 12, 1000, false, false, true, 2},
      {"12 and 12", 12, 12, 1000, false, false, true, 2},
  };
  for (const LoopCase& c : cases) {
    RunLoop(c);
  }
}

TEST(RegionSides, RetraceLoopAlwaysEnds) {
  const LoopCase cases[] = {
      // The retrace finds the very same border: nothing can change any more.
      {"same border again", 18, 10, 1000, false, false, false, 3},
      // Each retrace finds a slightly different border that never satisfies the ratio: the
      // pass bound ends it.
      {"moving border", 18, 10, 1000, true, false, false, 2 + SIDE_FIT_MAX_PASSES},
      // The column outer line runs parallel to arm B: no start for a retrace.
      {"no crossing for the next start", 12, 12, 1000, false, true, false, 2},
      {"first trace fails", 12, 12, 1, false, false, false, 1},
      {"second trace fails", 12, 12, 2, false, false, false, 2},
  };
  for (const LoopCase& c : cases) {
    RunLoop(c);
  }
}

TEST(TraceSides, StartTooFarOrNothingToFind) {
  const testfix::DrawnSymbol d = testfix::DrawSymbol(testfix::PatternMatrix(12, 12), 6, 0.0, 4);
  const MeshContext context = ContextOf(d);
  SideTrace t{};
  t.lastRegion = 0;
  EXPECT_FALSE(TraceSide(&context, context.block, Point{d.Corner().x + 1000, d.Corner().y},
                         COLUMN_SIDE, 0, &t));
  EXPECT_EQ(t.lastRegion, 1);
  std::vector<uint8> blank(d.pixels.size(), 255);
  MeshContext empty = context;
  empty.pixels = blank.data();
  t.lastRegion = 0;
  EXPECT_FALSE(TraceSide(&empty, empty.block, d.Corner(), COLUMN_SIDE, 0, &t));
  EXPECT_EQ(t.lastRegion, 1);
  t.lastRegion = 0;
  EXPECT_TRUE(TraceSide(&context, context.block, d.Corner(), COLUMN_SIDE, 0, &t));
  EXPECT_EQ(t.lastRegion, 0);
}

// Whole fits: encoded one-region symbols, drawn grey, binarised by the stage, at several
// rotations. Both counts are the symbol's size and both edges lie on the true borders.
TEST(RegionSides, FitsEncodedSymbols) {
  const int sizes[] = {10, 12, 14, 16, 18, 20, 22, 24, 26};
  const int capacity[] = {3, 5, 8, 12, 18, 22, 30, 36, 44};
  const std::string text = "QUIRKY MESH BORDERS 7 FOX JUMPED OVER 42 LAZY DOGS AT NOON";
  int fitted = 0, tried = 0;
  for (int k = 0; k < 9; ++k) {
    testkit::Modules m;
    ASSERT_TRUE(testkit::EncodeText(text.substr(0, capacity[k]), testkit::Scheme::Ascii, &m,
                                    sizes[k], sizes[k]));
    for (double angle : {0.0, 7.0, 23.0, 45.0, 90.0, 160.0, 250.0}) {
      testfix::DrawnSymbol d = testfix::DrawSymbol(m, 5.7, angle, 4, true);
      ASSERT_EQ(BinarizeStageImage(GrayView{d.pixels.data(), d.width, d.height, d.width}), OK);
      const MeshContext context = ContextOf(d);
      SideTrace row{}, column{};
      ++tried;
      const bool ok =
          FitRegionSides(&context, context.block, d.Corner(), d.Corner(), &row, &column, 0);
      EXPECT_TRUE(ok) << sizes[k] << " at " << angle;
      if (!ok) {
        continue;
      }
      ++fitted;
      EXPECT_EQ(row.moduleCount, sizes[k]) << sizes[k] << " at " << angle;
      EXPECT_EQ(column.moduleCount, sizes[k]) << sizes[k] << " at " << angle;
      EXPECT_EQ(row.lastRegion, 1);
      EXPECT_EQ(column.lastRegion, 1);
      // The far corner both edges end at lies on the symbol's top-right corner.
      const testfix::PointD x{row.edge.x2 + 0.5, row.edge.y2 + 0.5};
      EXPECT_NEAR(x.x, d.corners[1].x, 0.4 * d.module) << sizes[k] << " at " << angle;
      EXPECT_NEAR(x.y, d.corners[1].y, 0.4 * d.module) << sizes[k] << " at " << angle;
      EXPECT_EQ(column.edge.x2, row.edge.x2);
      EXPECT_EQ(column.edge.y2, row.edge.y2);
    }
  }
  std::printf("fitted %d of %d\n", fitted, tried);
}

}  // namespace
}  // namespace dm
