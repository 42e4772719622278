// The steps behind ReadQuad on rendered symbols whose true geometry is known: the fixed-pattern
// score that picks size and orientation, the outline snap, and the clock-track following that
// keeps the grid on a bent symbol.
#include "contour/grid_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ecc200/symbol_size.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"

namespace dm {
namespace {

struct Rendered {
  testkit::Scene scene;
  GrayView view;
  GridLayout layout;
  GridCorners truth;  // TL, TR, BR, BL as in GridCorners
};

void RenderSymbol(int rows, int columns, double moduleSize, double angle, double bend,
                  Rendered* out) {
  testkit::Modules symbol;
  // As much text as the size holds, so that the data modules are not pad.
  std::string text;
  const int capacity = testkit::SymbolDataCodewords(rows, columns);
  for (int i = 0; static_cast<int>(text.size()) + 1 < capacity; ++i) {
    text.push_back(static_cast<char>('A' + (i * 11) % 26));
  }
  ASSERT_TRUE(testkit::EncodeText(text, testkit::Scheme::Ascii, &symbol, rows, columns));
  testkit::SceneParams p;
  p.moduleSize = moduleSize;
  p.angleDegrees = angle;
  p.bendDegrees = bend;
  p.blurSigma = 0.5;
  p.noiseSigma = 2.0;
  p.quietZone = 3.0;
  ASSERT_TRUE(testkit::RenderScene(symbol, p, &out->scene));
  out->view = GrayView{out->scene.image.pixels.data(), out->scene.image.width,
                       out->scene.image.height, out->scene.image.width};
  SymbolSize size;
  ASSERT_EQ(LookupSymbolSize(rows, columns, &size), 0);
  MakeGridLayout(size, &out->layout);
  for (int i = 0; i < 4; ++i) {
    out->truth.x[i] = out->scene.corners[i].x;
    out->truth.y[i] = out->scene.corners[i].y;
  }
}

// Symbol corner j of the orientation (start, direction) on true corner start + direction * j.
GridCorners Oriented(const GridCorners& truth, int start, int direction) {
  GridCorners g;
  for (int j = 0; j < 4; ++j) {
    const int k = ((start + direction * j) % 4 + 4) % 4;
    g.x[j] = truth.x[k];
    g.y[j] = truth.y[k];
  }
  return g;
}

// Every size and orientation scored on the true outline: only the true reading (and, for a
// square, its mirror image through the L's diagonal, whose border is the same) matches the
// fixed patterns; no other size of similar proportions, no turned and no mirrored rectangle.
// On an image whose grey is linear in x and y the bilinear sample is exact, so every point,
// in the image or clamped to its nearest edge, has a known level: x and y must not trade
// places, neither side may read past the last row or column, and NaN or infinite coordinates
// go to an edge rather than outside the pixels. The image is narrower than it is tall, its
// rows padded, so a mix-up of width, height or stride shows.
TEST(SampleGrey, BilinearAndClampedToTheImage) {
  constexpr int kWidth = 5, kHeight = 7, kStride = 8;
  std::vector<uint8> pixels(kStride * kHeight, 255);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      pixels[y * kStride + x] = static_cast<uint8>(10 * x + 30 * y);
    }
  }
  const GrayView view{pixels.data(), kWidth, kHeight, kStride};
  const double inf = INFINITY, nan = NAN;
  struct Case {
    double x, y;
    double expected;  // 10 px + 30 py, px and py the clamped pixel coordinates
  } cases[] = {
      {0.5, 0.5, 0.0},     {1.75, 2.25, 12.5 + 52.5}, {4.5, 6.5, 40.0 + 180.0},
      {4.9, 3.0, 40 + 75}, {2.0, 6.99, 15 + 180},     {-3.0, 2.5, 60.0},
      {9.0, -1.0, 40.0},   {100.0, 100.0, 220.0},     {nan, 3.5, 90.0},
      {2.5, nan, 20.0},    {-inf, inf, 180.0},        {inf, -inf, 40.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(SampleGrey(view, false, c.x, c.y), c.expected, 1e-9) << c.x << ", " << c.y;
    EXPECT_NEAR(SampleGrey(view, true, c.x, c.y), 255.0 - c.expected, 1e-9) << c.x << ", " << c.y;
  }
}

TEST(PatternScore, OnlyTheTrueSizeAndOrientationMatch) {
  struct Case {
    int rows, columns;
  };
  for (const Case c : {Case{20, 20}, Case{10, 10}, Case{12, 26}, Case{8, 32}, Case{40, 40}}) {
    Rendered r;
    ASSERT_NO_FATAL_FAILURE(RenderSymbol(c.rows, c.columns, 4.0, 23.0, 0.0, &r));
    std::vector<float> scratch(144 * 144);
    for (int i = 0; i < SYMBOL_SIZE_COUNT; ++i) {
      GridLayout layout;
      MakeGridLayout(SymbolSizeAt(i), &layout);
      for (int start = 0; start < 4; ++start) {
        for (int direction = 1; direction >= -1; direction -= 2) {
          // The reader does not score sizes whose modules would be twice as wide as tall.
          const bool turned = start % 2 != (direction > 0 ? 0 : 1);
          const double across = turned ? c.rows : c.columns, down = turned ? c.columns : c.rows;
          const double aspect = (across / layout.columns) / (down / layout.rows);
          if (aspect > 2.0 || aspect < 0.5) {
            continue;
          }
          GridMap map;
          ASSERT_TRUE(
              MakeGridMap(Oriented(r.truth, start, direction), layout.rows, layout.columns, &map));
          PatternScore score;
          ScorePattern(r.view, false, layout, map, false, scratch.data(), &score);
          const bool same = layout.rows == c.rows && layout.columns == c.columns;
          const bool front = start == 0 && direction == 1;
          // Through the back with the L kept: TL and BR swap, the L stays at BL.
          const bool mirror = start == 2 && direction == -1 && c.rows == c.columns;
          if (same && (front || mirror)) {
            EXPECT_GE(score.fraction, 0.97) << c.rows << "x" << c.columns;
            EXPECT_GE(score.clockFraction, 0.97);
          } else {
            EXPECT_TRUE(score.fraction < 0.85 || score.clockFraction < 0.8)
                << c.rows << "x" << c.columns << " read as " << layout.rows << "x" << layout.columns
                << " from " << start << "/" << direction << ": " << score.fraction << " "
                << score.clockFraction;
          }
        }
      }
    }
  }
}

double WorstCornerError(const GridCorners& a, const GridCorners& b) {
  double worst = 0.0;
  for (int i = 0; i < 4; ++i) {
    worst = std::max(worst, std::hypot(a.x[i] - b.x[i], a.y[i] - b.y[i]));
  }
  return worst;
}

// An outline a module off at every corner, in a different direction at each, snaps back to the
// symbol's edges; a bowed outline is snapped by its end thirds, so its corners stay put.
TEST(SnapOutline, PullsAnOutlineAModuleOffOntoTheEdges) {
  struct Case {
    int side;
    double bend;
    double tolerance;  // modules
  };
  for (const Case c : {Case{24, 0.0, 0.15}, Case{16, 0.0, 0.15}, Case{48, 40.0, 0.3}}) {
    Rendered r;
    ASSERT_NO_FATAL_FAILURE(RenderSymbol(c.side, c.side, 4.0, -17.0, c.bend, &r));
    GridCorners off = r.truth;
    for (int i = 0; i < 4; ++i) {
      off.x[i] += 4.0 * std::cos(0.7 + 1.9 * i);
      off.y[i] += 4.0 * std::sin(0.7 + 1.9 * i);
    }
    std::vector<float> scratch(144 * 144);
    GridCorners snapped = off;
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(SnapOutline(r.view, false, r.layout, scratch.data(),
                              static_cast<int>(scratch.size()), &snapped));
    }
    EXPECT_GT(WorstCornerError(off, r.truth), 3.0);
    EXPECT_LT(WorstCornerError(snapped, r.truth), c.tolerance * 4.0) << c.side;
  }
}

// On a symbol wrapped around a cylinder the corners' projective map drifts off the modules in
// the middle by more than a reading allows; following the clock tracks brings every module
// centre back within a fraction of a module, single and multi-region alike.
TEST(FollowClockTracks, KeepsTheGridOnABentSymbol) {
  struct Case {
    int side;
    double moduleSize;
    double bend;
    double plainAtLeast;    // worst plain-map error, modules
    double followedAtMost;  // worst followed error, modules
  };
  for (const Case c : {Case{26, 5.0, 60.0, 0.45, 0.2}, Case{26, 5.0, 90.0, 0.9, 0.3},
                       Case{40, 4.0, 60.0, 0.8, 0.25}, Case{88, 3.0, 30.0, 0.8, 0.2},
                       // Inner tracks shifted by more than a module from the straight map.
                       Case{40, 4.0, 90.0, 1.4, 0.3}, Case{88, 4.0, 60.0, 1.8, 0.25},
                       Case{88, 4.0, 75.0, 2.4, 0.4}}) {
    Rendered r;
    ASSERT_NO_FATAL_FAILURE(RenderSymbol(c.side, c.side, c.moduleSize, 12.0, c.bend, &r));
    GridMap map;
    ASSERT_TRUE(MakeGridMap(r.truth, r.layout.rows, r.layout.columns, &map));
    std::vector<float> scratch(144 * 144);
    PatternScore score;
    ScorePattern(r.view, false, r.layout, map, false, scratch.data(), &score);
    std::vector<double> storage(static_cast<std::size_t>(GridFollowDoubles(r.layout)));
    GridFollow follow;
    BindGridFollow(r.layout, storage.data(), &follow);
    FollowClockTracks(r.view, false, map, 0.25 * (score.lightMean - score.darkMean), &follow);
    double plain = 0.0, followed = 0.0;
    for (int row = 0; row < c.side; ++row) {
      for (int col = 0; col < c.side; ++col) {
        const testkit::PointF truth = r.scene.geometry.ModuleCentre(row, col);
        double x, y, du, dv;
        MapToImage(map, col + 0.5, row + 0.5, &x, &y);
        plain = std::max(plain, std::hypot(x - truth.x, y - truth.y) / c.moduleSize);
        ModuleDisplacement(follow, row, col, &du, &dv);
        MapToImage(map, col + 0.5 + du, row + 0.5 + dv, &x, &y);
        followed = std::max(followed, std::hypot(x - truth.x, y - truth.y) / c.moduleSize);
      }
    }
    EXPECT_GE(plain, c.plainAtLeast) << c.side << " bent " << c.bend;
    EXPECT_LE(followed, c.followedAtMost) << c.side << " bent " << c.bend;
  }
}

// On a flat symbol the following must not move a grid that is already right.
TEST(FollowClockTracks, LeavesAFlatSymbolsGridInPlace) {
  for (const double moduleSize : {2.0, 6.0}) {
    Rendered r;
    ASSERT_NO_FATAL_FAILURE(RenderSymbol(32, 32, moduleSize, 31.0, 0.0, &r));
    GridMap map;
    ASSERT_TRUE(MakeGridMap(r.truth, r.layout.rows, r.layout.columns, &map));
    std::vector<float> scratch(144 * 144);
    PatternScore score;
    ScorePattern(r.view, false, r.layout, map, false, scratch.data(), &score);
    std::vector<double> storage(static_cast<std::size_t>(GridFollowDoubles(r.layout)));
    GridFollow follow;
    BindGridFollow(r.layout, storage.data(), &follow);
    FollowClockTracks(r.view, false, map, 0.25 * (score.lightMean - score.darkMean), &follow);
    double worst = 0.0;
    for (int row = 0; row < 32; ++row) {
      for (int col = 0; col < 32; ++col) {
        double du, dv;
        ModuleDisplacement(follow, row, col, &du, &dv);
        worst = std::max(worst, std::hypot(du, dv));
      }
    }
    EXPECT_LT(worst, 0.15) << moduleSize;
  }
}

// A bent symbol's outline from the extremes of its ink: started from corners two modules
// outside the true ones (about where lines through the bowed sides cross), every corner lands
// within 0.65 of a module of the renderer's, the light one between the clock tracks included
// (at 90 degrees of arc the modules at the ends are seen at 45 degrees, 0.7 as wide).
TEST(CornersToOutermostInk, BowedOutlinesEndAtTheirTrueCorners) {
  struct Case {
    int size;
    double bend;  // degrees of arc
    double axis;  // degrees from the columns
    double angle;
  };
  for (const Case c :
       {Case{24, 45.0, 0.0, 10.0}, Case{52, 60.0, 90.0, -20.0}, Case{88, 90.0, 0.0, 30.0},
        Case{64, 75.0, 45.0, 5.0}, Case{104, 30.0, 90.0, 60.0}, Case{120, 90.0, 45.0, -35.0}}) {
    testkit::Modules symbol;
    std::string text;
    const int capacity = testkit::SymbolDataCodewords(c.size, c.size);
    for (int i = 0; static_cast<int>(text.size()) + 1 < capacity; ++i) {
      text.push_back(static_cast<char>('A' + (i * 7) % 26));
    }
    ASSERT_TRUE(testkit::EncodeText(text, testkit::Scheme::Ascii, &symbol, c.size, c.size));
    testkit::SceneParams p;
    p.moduleSize = 4.0;
    p.angleDegrees = c.angle;
    p.bendDegrees = c.bend;
    p.bendAxisDegrees = c.axis;
    p.blurSigma = 0.6;
    p.noiseSigma = 3.0;
    p.quietZone = 4.0;
    testkit::Scene scene;
    ASSERT_TRUE(testkit::RenderScene(symbol, p, &scene));
    const GrayView view{scene.image.pixels.data(), scene.image.width, scene.image.height,
                        scene.image.width};
    double cx = 0.0, cy = 0.0;
    for (const testkit::PointF& q : scene.corners) {
      cx += q.x / 4;
      cy += q.y / 4;
    }
    double x[4], y[4];
    for (int i = 0; i < 4; ++i) {
      // Two modules outwards along the diagonal.
      const double dx = scene.corners[i].x - cx, dy = scene.corners[i].y - cy;
      const double len = std::hypot(dx, dy);
      x[i] = scene.corners[i].x + 2.0 * p.moduleSize * dx / len;
      y[i] = scene.corners[i].y + 2.0 * p.moduleSize * dy / len;
    }
    ASSERT_TRUE(CornersToOutermostInk(view, false, 125.0, 3.5 * p.moduleSize, x, y))
        << c.size << " bent " << c.bend;
    for (int i = 0; i < 4; ++i) {
      const double error = std::hypot(x[i] - scene.corners[i].x, y[i] - scene.corners[i].y);
      EXPECT_LE(error, 0.65 * p.moduleSize)
          << c.size << " x " << c.size << ", " << c.bend << " degrees of arc about an axis at "
          << c.axis << ", corner " << i;
    }
  }
}

// No ink near a corner (blank paper): the corners stay as they were.
TEST(CornersToOutermostInk, NoInkLeavesTheCorners) {
  std::vector<uint8> paper(64 * 64, 220);
  const GrayView view{paper.data(), 64, 64, 64};
  double x[4] = {10.0, 50.0, 50.0, 10.0}, y[4] = {10.0, 10.0, 50.0, 50.0};
  EXPECT_FALSE(CornersToOutermostInk(view, false, 120.0, 8.0, x, y));
  EXPECT_EQ(x[1], 50.0);
  EXPECT_EQ(y[2], 50.0);
}

}  // namespace
}  // namespace dm
