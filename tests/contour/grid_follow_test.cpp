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
  GrayView view{scene.image.pixels.data(), scene.image.width, scene.image.height,
                scene.image.width};
  SymbolSize size;
  ASSERT_EQ(LookupSymbolSize(c.side, c.side, &size), 0);
  GridLayout layout;
  MakeGridLayout(size, &layout);
  GridCorners corners;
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
  FollowClockTracks(view, false, map, score.threshold, &follow);
  double plainWorst = 0.0, followedWorst = 0.0, wdu = 0, wdv = 0;
  int wr = 0, wc = 0;
  for (int r = 0; r < c.side; ++r) {
    for (int col = 0; col < c.side; ++col) {
      const testkit::PointF truth = scene.geometry.ModuleCentre(r, col);
      double x, y, du, dv;
      MapToImage(map, col + 0.5, r + 0.5, &x, &y);
      plainWorst = std::max(plainWorst, std::hypot(x - truth.x, y - truth.y) / c.moduleSize);
      ModuleDisplacement(follow, r, col, &du, &dv);
      MapToImage(map, col + 0.5 + du, r + 0.5 + dv, &x, &y);
      followedWorst = std::max(followedWorst, std::hypot(x - truth.x, y - truth.y) / c.moduleSize);
    }
  }
  printf("side %d bend %.0f score %.3f plain %.3f followed %.3f growth %.3f\n", c.side, c.bend,
         score.fraction, plainWorst, followedWorst, follow.growth);
  printf("  worst at %d,%d du %.2f dv %.2f\n", wr, wc, wdu, wdv);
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
      for (int it = 0; it < 10; ++it) {
        double x, y, xu, yu, xv, yv;
        MapToImage(map, iu, iv, &x, &y);
        MapToImage(map, iu + 1e-3, iv, &xu, &yu);
        MapToImage(map, iu, iv + 1e-3, &xv, &yv);
        const double a11 = (xu - x) / 1e-3, a21 = (yu - y) / 1e-3, a12 = (xv - x) / 1e-3,
                     a22 = (yv - y) / 1e-3;
        const double det = a11 * a22 - a12 * a21;
        const double ex = truth.x - x, ey = truth.y - y;
        iu += (a22 * ex - a12 * ey) / det;
        iv += (-a21 * ex + a11 * ey) / det;
      }
      if (getenv("IDEAL"))
        printf(" %5.2f/%5.2f", iu - (col + 0.5), iv - (r + 0.5));
      else
        printf(" %5.2f/%5.2f", iu - (col + 0.5) - du, iv - (r + 0.5) - dv);
    }
    printf("\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GridFollowBend,
                         ::testing::Values(BendCase{26, 5.0, 30}, BendCase{26, 5.0, 60},
                                           BendCase{26, 5.0, 90}, BendCase{40, 4.0, 60},
                                           BendCase{40, 4.0, 90}, BendCase{88, 3.0, 30},
                                           BendCase{88, 3.0, 60}, BendCase{16, 6.0, 90}));

}  // namespace
}  // namespace dm
