/*
 * Renders symbols whose module centres are known, lays a projective grid over their true corners
 * and prints how well the grid fits before and after clock-track following. The score must come
 * first, because its light and dark means set the contrast value that the following takes, and the
 * follow state must be bound to its storage before it is filled. Assertions guard the setup steps
 * alone; the measured errors are output to read, so a poor fit does not fail a test. Environment
 * variables change the sampling, the rendering and the detail printed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "contour/grid_model.h"
#include "ecc200/symbol_size.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"

namespace dm {
namespace {

// Side is in modules, moduleSize in pixels per module and bend in degrees of arc.
struct BendCase {
  int side;
  double moduleSize;
  double bend;
};

class GridFollowBend : public ::testing::TestWithParam<BendCase> {};

TEST_P(GridFollowBend, Explore) {
  const BendCase c = GetParam();
  testkit::Modules symbol;
  ASSERT_TRUE(testkit::EncodeText("FOLLOW THE CLOCK TRACKS", testkit::Scheme::Ascii, &symbol,
                                  c.side, c.side));
  testkit::SceneParams p;
  p.moduleSize = c.moduleSize;
  p.angleDegrees = 12.0;
  p.bendDegrees = c.bend;
  p.blurSigma = 0.5;
  testkit::Scene scene;
  ASSERT_TRUE(testkit::RenderScene(symbol, p, &scene));
  // The view points into the scene's pixels, so the scene must outlive it; the last field is the
  // row stride, equal to the width here.
  GrayView view{scene.image.pixels.data(), scene.image.width, scene.image.height,
                scene.image.width};
  SymbolSize size;
  ASSERT_EQ(LookupSymbolSize(c.side, c.side, &size), 0);
  GridLayout layout;
  MakeGridLayout(size, &layout);
  GridCorners corners;
  // Starting from the renderer's own corners keeps corner-finding error out of the figures.
  for (int i = 0; i < 4; ++i) {
    corners.x[i] = scene.corners[i].x;
    corners.y[i] = scene.corners[i].y;
  }
  GridMap map;
  ASSERT_TRUE(MakeGridMap(corners, layout.rows, layout.columns, &map));
  std::vector<float> scratch(static_cast<std::size_t>(c.side) * c.side);
  PatternScore score;
  ScorePattern(view, false, layout, map, false, scratch.data(), &score);
  std::vector<double> storage(static_cast<std::size_t>(GridFollowDoubles(layout)));
  GridFollow follow;
  BindGridFollow(layout, storage.data(), &follow);
  // A quarter of the light-dark difference, so the value scales with the image: means of 200 and
  // 40 give 40.
  FollowClockTracks(view, false, map, 0.25 * (score.lightMean - score.darkMean), &follow);
  double plainWorst = 0.0, followedWorst = 0.0, wdu = 0, wdv = 0;
  int wr = 0, wc = 0;
  for (int r = 0; r < c.side; ++r) {
    for (int col = 0; col < c.side; ++col) {
      const testkit::PointF truth = scene.geometry.ModuleCentre(r, col);
      double x, y, du, dv;
      // Grid coordinates count modules, column first, with centres at halves: row 2, column 7 maps
      // from (7.5, 2.5). Dividing by moduleSize turns pixels into modules, so 1.5 pixels at size 5
      // is 0.3.
      MapToImage(map, col + 0.5, r + 0.5, &x, &y);
      plainWorst = std::max(plainWorst, std::hypot(x - truth.x, y - truth.y) / c.moduleSize);
      ModuleDisplacement(follow, r, col, &du, &dv);
      // The displacement is in modules and is added before mapping, so the projection applies to
      // it too.
      MapToImage(map, col + 0.5 + du, r + 0.5 + dv, &x, &y);
      followedWorst = std::max(followedWorst, std::hypot(x - truth.x, y - truth.y) / c.moduleSize);
    }
  }
  printf("side %d bend %.0f score %.3f plain %.3f followed %.3f growth %.3f\n", c.side, c.bend,
         score.fraction, plainWorst, followedWorst, follow.growth);
  printf("  worst at %d,%d du %.2f dv %.2f\n", wr, wc, wdu, wdv);
  // One line per row of data regions, showing every fifth of its c.side entries.
  for (int k = 0; k < layout.regionRows; ++k) {
    for (int q = 0; q < c.side; q += 5)
      printf(" %5.2f", follow.alongU[k * c.side + q]);
    printf("\n");
  }
  const int rowStep = getenv("ROWSTEP") ? atoi(getenv("ROWSTEP")) : c.side / 8;
  const int colStep = getenv("COLSTEP") ? atoi(getenv("COLSTEP")) : c.side / 8;
  for (int r = 0; r < c.side; r += rowStep) {
    for (int col = 0; col < c.side; col += colStep) {
      const testkit::PointF truth = scene.geometry.ModuleCentre(r, col);
      double du, dv;
      ModuleDisplacement(follow, r, col, &du, &dv);
      // Ideal displacement by Newton on the map.
      double iu = col + 0.5, iv = r + 0.5;
      // Inverts the map numerically, seeking the grid position that lands on the true centre.
      // Forward differences over a thousandth of a module give the 2 x 2 Jacobian afresh on each
      // pass.
      for (int it = 0; it < 10; ++it) {
        double x, y, xu, yu, xv, yv;
        MapToImage(map, iu, iv, &x, &y);
        MapToImage(map, iu + 1e-3, iv, &xu, &yu);
        MapToImage(map, iu, iv + 1e-3, &xv, &yv);
        const double a11 = (xu - x) / 1e-3, a21 = (yu - y) / 1e-3, a12 = (xv - x) / 1e-3,
                     a22 = (yv - y) / 1e-3;
        const double det = a11 * a22 - a12 * a21;
        const double ex = truth.x - x, ey = truth.y - y;
        // Cramer's rule for the step: with 5 pixels per module on both axes and no skew, an error
        // of 1 pixel in x moves iu by 5 / 25 = 0.2.
        iu += (a22 * ex - a12 * ey) / det;
        iv += (-a21 * ex + a11 * ey) / det;
      }
      // Setting IDEAL to any value, even 0, prints the displacement needed; otherwise what
      // following left over is printed, so 0.40 needed and 0.35 found shows 0.05.
      if (getenv("IDEAL"))
        printf(" %5.2f/%5.2f", iu - (col + 0.5), iv - (r + 0.5));
      else
        printf(" %5.2f/%5.2f", iu - (col + 0.5) - du, iv - (r + 0.5) - dv);
    }
    printf("\n");
  }
}

// Sides 16 and 26 have a single data region, 40 has 2 x 2 and 88 has 4 x 4, so inner clock tracks
// are exercised as well as the border.
INSTANTIATE_TEST_SUITE_P(Cases, GridFollowBend,
                         ::testing::Values(BendCase{26, 5.0, 30}, BendCase{26, 5.0, 60},
                                           BendCase{26, 5.0, 90}, BendCase{40, 4.0, 60},
                                           BendCase{40, 4.0, 90}, BendCase{88, 3.0, 30},
                                           BendCase{88, 3.0, 60}, BendCase{16, 6.0, 90}));

}  // namespace
}  // namespace dm

namespace dm {
namespace {
// GoogleTest skips names starting with DISABLED_ unless told to run them. This one counts misread
// modules under three kinds of threshold, on the plain grid and then on the followed one.
TEST(GridProbe, DISABLED_ModuleErrors) {
  const int side = getenv("SIDE") ? atoi(getenv("SIDE")) : 72;
  testkit::Modules symbol;
  // One character below the symbol's data capacity; the loop overwrites the filler with A, H, O,
  // V, C and so on, passing through all 26 letters because 7 and 26 share no factor.
  std::string text(testkit::SymbolDataCodewords(side, side) - 1, 'Q');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>('A' + (i * 7) % 26);
  ASSERT_TRUE(testkit::EncodeText(text, testkit::Scheme::Ascii, &symbol, side, side));
  testkit::SceneParams p;
  const double ms = getenv("MS") ? atof(getenv("MS")) : 2.09;
  const double persp = getenv("PERSP") ? atof(getenv("PERSP")) : 0.11;
  p.moduleSize = ms;
  p.blurSigma = getenv("BLUR") ? atof(getenv("BLUR")) : 0.77;
  p.noiseSigma = 0.1;
  p.quietZone = 3;
  p.seed = 7;
  const double w = side * ms, h = side * ms, m = 4 * ms;
  p.useCorners = true;
  p.width = static_cast<int>(w + 2 * m);
  p.height = static_cast<int>(h + 2 * m);
  // Keystone shape in the order TL, TR, BR, BL: the right side shrinks to 1 - 2 * persp of the
  // left, 0.78 at the default 0.11, and the bottom right corner also moves in by half of persp
  // times the width.
  p.corners = {testkit::PointF{m, m}, testkit::PointF{m + w, m + persp * h},
               testkit::PointF{m + w * (1.0 - 0.5 * persp), m + h * (1.0 - persp)},
               testkit::PointF{m, m + h}};
  testkit::Scene scene;
  ASSERT_TRUE(testkit::RenderScene(symbol, p, &scene));
  GrayView view{scene.image.pixels.data(), scene.image.width, scene.image.height,
                scene.image.width};
  SymbolSize size;
  ASSERT_EQ(LookupSymbolSize(side, side, &size), 0);
  GridLayout layout;
  MakeGridLayout(size, &layout);
  GridCorners corners;
  for (int i = 0; i < 4; ++i) {
    corners.x[i] = scene.corners[i].x;
    corners.y[i] = scene.corners[i].y;
  }
  GridMap map;
  ASSERT_TRUE(MakeGridMap(corners, layout.rows, layout.columns, &map));
  std::vector<float> scratch(static_cast<std::size_t>(side) * side * 4);
  PatternScore score;
  ScorePattern(view, false, layout, map, false, scratch.data(), &score);
  std::vector<double> storage(static_cast<std::size_t>(GridFollowDoubles(layout)));
  GridFollow follow;
  BindGridFollow(layout, storage.data(), &follow);
  std::vector<float> levels(side * side), th(side * side);
  // Mode 0 measures the plain grid and mode 1 the followed one, with the same map and score, so a
  // change in the counts comes from the displacements.
  for (int mode = 0; mode < 2; ++mode) {
    if (mode == 0)
      ClearGridFollow(&follow);
    else
      FollowClockTracks(view, false, map, 0.25 * (score.lightMean - score.darkMean), &follow);
    SampleModules(view, false, map, follow, levels.data());
    // Needs the levels just sampled, and the same follow state, so that thresholds and levels
    // refer to the same positions.
    LocalThresholds(view, false, map, follow, levels.data(), th.data());
    int eLocal = 0, eClock = 0, eFinder = 0;
    for (int i = 0; i < side * side; ++i) {
      const int truth = symbol.cells[i];
      // A level below its threshold reads as dark, which is 1 in symbol.cells: level 60 against
      // threshold 100 is an error only where the cell is 0.
      eLocal += (levels[i] < th[i]) != truth;
      eClock += (levels[i] < score.clockThreshold) != truth;
      eFinder += (levels[i] < score.threshold) != truth;
    }
    if (mode == 1 && getenv("SHOWD")) {
      // Both tables hold side entries per track; one stride serves rows and columns because the
      // symbol is square.
      for (int k = 0; k < layout.regionRows; ++k) {
        printf("alongU%d:", k);
        for (int q = 0; q < side; ++q)
          printf(" %.2f", follow.alongU[k * side + q]);
        printf("\n");
      }
      for (int k = 0; k < layout.regionColumns; ++k) {
        printf("alongV%d:", k);
        for (int q = 0; q < side; ++q)
          printf(" %.2f", follow.alongV[k * side + q]);
        printf("\n");
      }
      printf("topV:");
      for (int q = 0; q < side; ++q)
        printf(" %.2f", follow.topV[q]);
      printf("\n");
      printf("bottomV:");
      for (int q = 0; q < side; ++q)
        printf(" %.2f", follow.bottomV[q]);
      printf("\n");
      printf("leftU:");
      for (int q = 0; q < side; ++q)
        printf(" %.2f", follow.leftU[q]);
      printf("\n");
      printf("rightU:");
      for (int q = 0; q < side; ++q)
        printf(" %.2f", follow.rightU[q]);
      printf("\n");
    }
    printf("mode %d thr %.1f clockthr %.1f errors local %d clock %d finder %d\n", mode,
           score.threshold, score.clockThreshold, eLocal, eClock, eFinder);
  }
}
}  // namespace
}  // namespace dm
