// The border search on drawn symbols: from the true corner, the inner line lies within the far
// timing pattern and the outer line just beyond it. Real symbols carry data columns that look
// like a border (a busy column followed by a quiet one); the caller then searches again from
// beyond the border found, and so does this test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "borderfit/borderfit.h"
#include "mesh/mesh.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"
#include "tests/borderfit/synthetic_symbol.h"

namespace dm {
namespace {

using testfix::DrawnSymbol;
using testfix::PointD;

// Where a found line lies, in modules beyond the true far border, at both of its ends.
struct Found {
  double inner[2];
  double outer[2];
  Segment outerLine;
  Segment innerLine;
};

double Beyond(const DrawnSymbol& d, int selector, int x, int y) {
  const PointD p{x + 0.5, y + 0.5};
  return selector == COLUMN_SIDE ? d.BeyondColumnBorder(p) : d.BeyondRowBorder(p);
}

bool Search(const DrawnSymbol& d, int selector, Point start, Found* found) {
  BorderSearch search{};
  InitBorderSearch(&search, d.pixels.data(), d.width, d.height, d.width, d.ArmA(), d.ArmB(),
                   d.Corner(), selector);
  Segment inner{}, outer{};
  if (FindFarBorder(&search, start, &inner, &outer) != OK) {
    return false;
  }
  *found = Found{{Beyond(d, selector, inner.x1, inner.y1), Beyond(d, selector, inner.x2, inner.y2)},
                 {Beyond(d, selector, outer.x1, outer.y1), Beyond(d, selector, outer.x2, outer.y2)},
                 outer,
                 inner};
  return true;
}

bool AtTrueBorder(const Found& f) {
  for (int k = 0; k < 2; ++k) {
    if (f.inner[k] < -1.1 || f.inner[k] > 0.1 || f.outer[k] < 0.0 || f.outer[k] > 1.2) {
      return false;
    }
  }
  return true;
}

// Searches from the corner, then from beyond each border found inside the symbol, as the side
// fitting does. Returns the number of searches that reached the true border (1 when the first
// did), 0 when none did.
int SearchOutwards(const DrawnSymbol& d, int selector, Found* last) {
  Point start = d.Corner();
  const Segment arm = selector == COLUMN_SIDE ? d.ArmB() : d.ArmA();
  double previousOuter = -1e9;
  for (int pass = 1; pass <= 8; ++pass) {
    Found f{};
    if (!Search(d, selector, start, &f)) {
      return 0;
    }
    *last = f;
    if (AtTrueBorder(f)) {
      return pass;
    }
    // A border inside the symbol: both lines inside, each search farther out than the last.
    EXPECT_LT(f.outer[0], 0.0) << f.inner[0] << " " << f.inner[1] << " " << f.outer[0] << " "
                               << f.outer[1];
    EXPECT_GT(f.outer[0], previousOuter);
    previousOuter = f.outer[0];
    if (IntersectLines(arm, f.outerLine, &start) != OK) {
      return 0;
    }
  }
  return 0;
}

// Prints where the lines found cross the walked arm, beside the true border's crossing (in
// pixels from the corner), and how far their ends lie beyond the true border (in modules).
void Report(const char* what, const DrawnSymbol& d, int size, double angle, int selector,
            const Found& f, int passes) {
  const Segment arm = selector == COLUMN_SIDE ? d.ArmB() : d.ArmA();
  const PointD trueEnd = selector == COLUMN_SIDE ? d.corners[2] : d.corners[0];
  const PointD c = d.corners[3];
  const double trueAlong = std::hypot(trueEnd.x - c.x, trueEnd.y - c.y);
  const auto along = [&](Segment line) {
    Point p{};
    if (IntersectLines(arm, line, &p) != OK) {
      return -1.0;
    }
    return std::hypot(p.x + 0.5 - c.x, p.y + 0.5 - c.y);
  };
  std::printf(
      "%s %2dx%-2d %5.1f deg %s: true border %6.1f px, inner %6.1f px, outer %6.1f px "
      "along the arm; ends beyond it: inner %+.2f..%+.2f, outer %+.2f..%+.2f modules "
      "(search %d)\n",
      what, size, size, angle, selector == COLUMN_SIDE ? "column" : "row   ", trueAlong,
      along(f.innerLine), along(f.outerLine), f.inner[0], f.inner[1], f.outer[0], f.outer[1],
      passes);
}

TEST(RenderedBorders, PatternSymbolsFirstSearchFindsTheTrueBorder) {
  for (int size : {10, 16}) {
    for (double angle : {0.0, 7.0, 23.0, 45.0, 90.0, 160.0, 250.0}) {
      const DrawnSymbol d = testfix::DrawSymbol(testfix::PatternMatrix(size, size), 6.0, angle, 4);
      for (int selector : {COLUMN_SIDE, ROW_SIDE}) {
        Found f{};
        ASSERT_TRUE(Search(d, selector, d.Corner(), &f)) << size << " " << angle;
        EXPECT_TRUE(AtTrueBorder(f)) << size << " at " << angle << " selector " << selector
                                     << ": inner " << f.inner[0] << " outer " << f.outer[0];
      }
    }
  }
}

TEST(RenderedBorders, EncodedSymbolsAtSeveralRotations) {
  const int sizes[] = {10, 12, 14, 16, 18, 20, 22, 24, 26};
  const int capacity[] = {3, 5, 8, 12, 18, 22, 30, 36, 44};
  const std::string text = "QUIRKY MESH BORDERS 7 FOX JUMPED OVER 42 LAZY DOGS AT NOON";
  int first = 0, total = 0;
  for (int k = 0; k < 9; ++k) {
    testkit::Modules m;
    ASSERT_TRUE(testkit::EncodeText(text.substr(0, capacity[k]), testkit::Scheme::Ascii, &m,
                                    sizes[k], sizes[k]));
    for (double angle : {0.0, 7.0, 23.0, 45.0, 90.0, 160.0, 250.0}) {
      // Drawn grey and binarised by the stage, as the search sees real images.
      DrawnSymbol d = testfix::DrawSymbol(m, 5.7, angle, 4, true);
      ASSERT_EQ(BinarizeStageImage(GrayView{d.pixels.data(), d.width, d.height, d.width}), OK);
      for (int selector : {COLUMN_SIDE, ROW_SIDE}) {
        Found f{};
        const int passes = SearchOutwards(d, selector, &f);
        EXPECT_GT(passes, 0) << sizes[k] << " at " << angle << " selector " << selector;
        ++total;
        first += passes == 1 ? 1 : 0;
        if ((k == 0 || k == 3 || k == 8) && (angle == 0.0 || angle == 23.0 || angle == 160.0)) {
          Report("encoded", d, sizes[k], angle, selector, f, passes);
        }
      }
    }
  }
  std::printf("first search at the true border: %d of %d\n", first, total);
}

// The test kit's scene renderer: area-sampled grey, slightly blurred, binarised by the stage.
TEST(RenderedBorders, SceneRenderings) {
  const std::string text = "QUIRKY MESH BORDERS 7 FOX JUMPED OVER 42 LAZY DOGS AT NOON";
  struct Case {
    int size, capacity;
    double module;
  };
  const Case cases[] = {{12, 5, 5.0}, {18, 18, 4.5}, {24, 36, 4.0}};
  int first = 0, total = 0;
  for (const Case& c : cases) {
    testkit::Modules m;
    ASSERT_TRUE(testkit::EncodeText(text.substr(0, c.capacity), testkit::Scheme::Ascii, &m, c.size,
                                    c.size));
    for (double angle : {0.0, 12.0, 33.0, 90.0, 200.0, 301.0}) {
      testkit::SceneParams params;
      params.moduleSize = c.module;
      params.angleDegrees = angle;
      params.quietZone = 3.0;
      params.blurSigma = 0.6;
      testkit::Scene scene;
      std::string error;
      ASSERT_TRUE(testkit::RenderScene(m, params, &scene, &error)) << error;
      DrawnSymbol d;
      d.width = scene.image.width;
      d.height = scene.image.height;
      d.pixels = scene.image.pixels;
      d.module = c.module;
      const int order[4] = {testkit::CORNER_TOP_LEFT, testkit::CORNER_TOP_RIGHT,
                            testkit::CORNER_BOTTOM_RIGHT, testkit::CORNER_BOTTOM_LEFT};
      for (int k = 0; k < 4; ++k) {
        d.corners[k] = PointD{scene.corners[order[k]].x, scene.corners[order[k]].y};
      }
      ASSERT_EQ(BinarizeStageImage(GrayView{d.pixels.data(), d.width, d.height, d.width}), OK);
      for (int selector : {COLUMN_SIDE, ROW_SIDE}) {
        Found f{};
        const int passes = SearchOutwards(d, selector, &f);
        EXPECT_GT(passes, 0) << c.size << " at " << angle << " selector " << selector;
        ++total;
        first += passes == 1 ? 1 : 0;
        if (angle == 12.0 || angle == 200.0) {
          Report("scene  ", d, c.size, angle, selector, f, passes);
        }
      }
    }
  }
  std::printf("first search at the true border: %d of %d\n", first, total);
}

}  // namespace
}  // namespace dm
