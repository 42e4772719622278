// The followed grid against the renderer's own geometry: symbols bent about an axis along the
// columns, along the rows or on the diagonal, of one to sixteen data regions, seen straight on
// or tilted, each module centre the followed grid places compared with where the scene drew
// it, in modules of the symbol's own frame. The plain projective map of the same corners is
// measured too: it must be clearly worse on every bent case, or the comparison proves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "contour/grid_model.h"
#include "ecc200/symbol_size.h"
#include "foundation/alloc.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"

namespace dm {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Case {
  double arc;   // degrees of the cylinder the symbol spans
  double axis;  // the cylinder's axis: 0 along the columns, 90 along the rows, 45 diagonal
  int side;     // square symbol of side x side modules
  double tilt;  // degrees the symbol's plane turns away from the camera
  double followedAtMost;  // worst followed module centre, modules
  double plainAtLeast;    // worst plain-map module centre, modules (0: not checked)
};

std::string Name(const Case& c) {
  char text[96];
  std::snprintf(text, sizeof text, "%d x %d, arc %.0f, axis %.0f, tilt %.0f", c.side, c.side, c.arc,
                c.axis, c.tilt);
  return text;
}

// A square of `side` modules seen by a pinhole camera two symbol sides away, its plane turned
// by `tilt` about a line at 30 degrees in it, scaled so that the mean module is 4 pixels and
// none is under 2.2 along either axis; the corners in an image with room for the quiet zone
// and for the bend, which brings the symbol's middle nearer the camera.
testkit::SceneParams Placement(const Case& c) {
  testkit::SceneParams p;
  const double tilt = c.tilt * kPi / 180.0, hinge = 30.0 * kPi / 180.0, spin = 0.2;
  const double hx = std::cos(hinge), hy = std::sin(hinge);
  const auto project = [&](double x, double y) {
    const double sx = x * std::cos(spin) - y * std::sin(spin);
    const double sy = x * std::sin(spin) + y * std::cos(spin);
    const double along = sx * hx + sy * hy;
    const double ax = sx - along * hx, ay = sy - along * hy;
    const double pz = (ax * hy - ay * hx) * std::sin(tilt) + 2.0;
    return testkit::PointF{(along * hx + ax * std::cos(tilt)) / pz,
                           (along * hy + ay * std::cos(tilt)) / pz};
  };
  const double square[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
  std::array<testkit::PointF, 4> k;
  double area = 0.0, shortest = 1e300, longest = 0.0;
  for (int i = 0; i < 4; ++i) {
    k[i] = project(square[i][0], square[i][1]);
  }
  for (int i = 0; i < 4; ++i) {
    const testkit::PointF a = k[i], b = k[(i + 1) % 4];
    area += a.x * b.y - b.x * a.y;
    shortest = std::min(shortest, std::hypot(b.x - a.x, b.y - a.y));
    longest = std::max(longest, std::hypot(b.x - a.x, b.y - a.y));
  }
  const double scale =
      std::max(4.0 * c.side / std::sqrt(std::fabs(area) / 2.0), 2.2 * c.side / shortest);
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (testkit::PointF& q : k) {
    q.x *= scale;
    q.y *= scale;
    minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
    minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
  }
  const double pitch = longest * scale / c.side;
  const double pad = (4.0 + 0.08 * c.side) * pitch + 4.0;
  p.width = static_cast<int>(std::ceil(maxX - minX + 2.0 * pad));
  p.height = static_cast<int>(std::ceil(maxY - minY + 2.0 * pad));
  for (int i = 0; i < 4; ++i) {
    p.corners[i] = testkit::PointF{k[i].x - minX + pad, k[i].y - minY + pad};
  }
  p.useCorners = true;
  p.quietZone = 3.0;
  p.bendDegrees = c.arc;
  p.bendAxisDegrees = c.axis;
  p.blurSigma = 0.5;
  p.noiseSigma = 2.0;
  p.dark = 25.0;
  p.light = 225.0;
  return p;
}

struct Errors {
  double followedWorst = 0.0;
  double followedMean = 0.0;
  double plainWorst = 0.0;
  double refinedWorst = 0.0;
  double refinedMean = 0.0;
};

// Renders the case and measures both grids from the scene's true outer corners.
void Measure(const Case& c, Errors* out) {
  std::string text;
  const int capacity = testkit::SymbolDataCodewords(c.side, c.side);
  for (int i = 0; static_cast<int>(text.size()) + 1 < capacity; ++i) {
    text.push_back(static_cast<char>('A' + (i * 7) % 26));
  }
  testkit::Modules symbol;
  ASSERT_TRUE(testkit::EncodeText(text, testkit::Scheme::Ascii, &symbol, c.side, c.side));
  testkit::Scene scene;
  std::string error;
  ASSERT_TRUE(testkit::RenderScene(symbol, Placement(c), &scene, &error)) << error;
  const GrayView view{scene.image.pixels.data(), scene.image.width, scene.image.height,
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
  const std::size_t n = static_cast<std::size_t>(c.side) * c.side;
  std::vector<double> fx(n), fy(n), px(n), py(n), rx(n), ry(n);
  ASSERT_EQ(FollowedModuleCentres(view, false, layout, corners, true, fx.data(), fy.data()), OK);
  ASSERT_EQ(FollowedModuleCentres(view, false, layout, corners, false, px.data(), py.data()), OK);
  ASSERT_EQ(FollowedModuleCentres(view, false, layout, corners, true, rx.data(), ry.data(), true),
            OK);
  // Distances in the symbol's frame, so that a module seen small under the tilt counts as much
  // as one seen large.
  const auto offset = [&](double x, double y, int r, int col) {
    double u = 0.0, v = 0.0;
    if (!scene.geometry.ToSymbol(testkit::PointF{x, y}, &u, &v)) {
      return 1e9;
    }
    return std::hypot(u - (col + 0.5), v - (r + 0.5));
  };
  double sum = 0.0, refinedSum = 0.0;
  for (int r = 0; r < c.side; ++r) {
    for (int col = 0; col < c.side; ++col) {
      const std::size_t i = static_cast<std::size_t>(r) * c.side + col;
      const double f = offset(fx[i], fy[i], r, col);
      out->followedWorst = std::max(out->followedWorst, f);
      sum += f;
      out->plainWorst = std::max(out->plainWorst, offset(px[i], py[i], r, col));
      const double e = offset(rx[i], ry[i], r, col);
      out->refinedWorst = std::max(out->refinedWorst, e);
      refinedSum += e;
    }
  }
  out->followedMean = sum / static_cast<double>(n);
  out->refinedMean = refinedSum / static_cast<double>(n);
}

// Tolerances from measurement (worst over the tilts 0.06 flat; 0.09, 0.19 and 0.29 at 30, 60
// and 90 degrees with the axis along the columns or the rows; 0.26 on the diagonal at 30), with
// a third or so to spare. Not held yet, and so left out: 104 x 104 at 90 degrees, where the
// grid slips by four to six modules, and the diagonal axis beyond 30 degrees or beyond 32 x 32,
// where the followed grid is worse than the plain map (0.54 against 0.40 modules at 16 x 16 and
// 60 degrees). The blend takes a column's shift from the clock tracks across the rows,
// interpolated between tracks and held beyond the last one down to the solid row, which is
// right while the axis runs along the columns or the rows; a diagonal bend shifts a column
// differently on every row.
constexpr double kFlat = 0.1;
constexpr double kArc30 = 0.15;
constexpr double kArc60 = 0.25;
constexpr double kArc90 = 0.4;
constexpr double kDiagonal30 = 0.35;

TEST(SurfaceFit, FollowedGridMeetsTheTrueModuleCentres) {
  // arc, axis, side, tilt, followed at most, plain at least. The plain map's error depends on
  // the bend alone (the tilt is a projective placement after it, which the map of the true
  // corners takes up exactly); on the diagonal the plain map is no worse, so only the
  // followed grid is held there.
  std::vector<Case> cases;
  for (const double tilt : {0.0, 30.0, 50.0}) {
    for (const int side : {16, 32, 64, 104}) {
      cases.push_back({0, 0, side, tilt, kFlat, 0.0});
    }
    for (const double axis : {0.0, 90.0}) {
      cases.push_back({30, axis, 16, tilt, kArc30, 0.16});
      cases.push_back({30, axis, 32, tilt, kArc30, 0.3});
      cases.push_back({30, axis, 64, tilt, kArc30, 0.6});
      cases.push_back({30, axis, 104, tilt, kArc30, 1.0});
      cases.push_back({60, axis, 16, tilt, kArc60, 0.33});
      cases.push_back({60, axis, 32, tilt, kArc60, 0.7});
      cases.push_back({60, axis, 64, tilt, kArc60, 1.4});
      cases.push_back({60, axis, 104, tilt, kArc60, 2.3});
      cases.push_back({90, axis, 16, tilt, kArc90, 0.6});
      cases.push_back({90, axis, 32, tilt, kArc90, 1.2});
      cases.push_back({90, axis, 64, tilt, kArc90, 2.4});
    }
    cases.push_back({30, 45, 16, tilt, kDiagonal30, 0.0});
    cases.push_back({30, 45, 32, tilt, kDiagonal30, 0.0});
  }
  for (const Case& c : cases) {
    Errors e;
    ASSERT_NO_FATAL_FAILURE(Measure(c, &e)) << Name(c);
    EXPECT_LE(e.followedWorst, c.followedAtMost) << Name(c) << ", mean " << e.followedMean;
    EXPECT_GE(e.plainWorst, c.plainAtLeast) << Name(c);
  }
}

// The grid refined from the data against the same truth, on the diagonal bends where the
// followed grid is worse than the plain map. Tolerances from measurement (worst over the axes
// at 30, 45 and 60 degrees and the tilts: 0.23 at 30 degrees of arc up to 104 x 104, 0.19 at 60
// up to 32 x 32, 0.22 at 90 on 16 x 16), with a third or so to spare; the followed grid's worst
// on the same cases is 0.2 to 1.2 modules. Larger symbols at 60 degrees and 144 x 144 at 30 keep
// an outlier of a module or so where a row's edges go unseen, so only their mean is held (at
// most 0.17 and 0.04, the followed grid's 0.8 to 1.9); beyond, at 90 degrees on 64 x 64 or
// more, the grid slips by more than the edges can pull back.
TEST(SurfaceFit, RefinedGridHoldsDiagonalBends) {
  struct Refined {
    Case c;
    double worstAtMost;  // 0: not held
    double meanAtMost;
  };
  std::vector<Refined> cases;
  for (const double axis : {30.0, 45.0, 60.0}) {
    for (const double tilt : {0.0, 50.0}) {
      for (const int side : {16, 32, 64, 104}) {
        cases.push_back({{30, axis, side, tilt, 0, 0}, 0.3, 0.03});
      }
      cases.push_back({{60, axis, 16, tilt, 0, 0}, 0.25, 0.05});
      cases.push_back({{60, axis, 32, tilt, 0, 0}, 0.25, 0.05});
      cases.push_back({{90, axis, 16, tilt, 0, 0}, 0.3, 0.08});
    }
    cases.push_back({{60, axis, 104, 0, 0, 0}, 0.0, 0.25});
    cases.push_back({{30, axis, 144, 0, 0, 0}, 0.0, 0.06});
  }
  for (const Refined& r : cases) {
    Errors e;
    ASSERT_NO_FATAL_FAILURE(Measure(r.c, &e)) << Name(r.c);
    if (r.worstAtMost > 0.0) {
      EXPECT_LE(e.refinedWorst, r.worstAtMost) << Name(r.c) << ", mean " << e.refinedMean;
    }
    EXPECT_LE(e.refinedMean, r.meanAtMost) << Name(r.c);
    // The followed grid is clearly worse here, or the cases prove nothing.
    EXPECT_GE(e.followedMean, 3.0 * e.refinedMean) << Name(r.c);
  }
}

// Corners that make no map, and no memory for the tracks, give nothing rather than a grid.
TEST(SurfaceFit, RefusesFoldedCornersAndAFailedAllocation) {
  std::vector<uint8> pixels(64 * 64, 200);
  const GrayView view{pixels.data(), 64, 64, 64};
  SymbolSize size;
  ASSERT_EQ(LookupSymbolSize(16, 16, &size), 0);
  GridLayout layout;
  MakeGridLayout(size, &layout);
  std::vector<double> x(256, -1.0), y(256, -1.0);
  const GridCorners folded{{8, 56, 8, 56}, {8, 8, 56, 56}};
  EXPECT_EQ(FollowedModuleCentres(view, false, layout, folded, true, x.data(), y.data()),
            ERR_NOT_FOUND);
  const GridCorners square{{8, 56, 56, 8}, {8, 8, 56, 56}};
  const long long live = DmAllocStats().live;
  DmAllocFailAt(1);
  EXPECT_EQ(FollowedModuleCentres(view, false, layout, square, true, x.data(), y.data()),
            ERR_NO_MEMORY);
  DmAllocFailAt(0);
  EXPECT_EQ(DmAllocStats().live, live);
  EXPECT_EQ(x[0], -1.0);
  ASSERT_EQ(FollowedModuleCentres(view, false, layout, square, false, x.data(), y.data()), OK);
  // Module (0, 0) of a 48-pixel square of 16 modules: its centre 1.5 pixels in.
  EXPECT_NEAR(x[0], 9.5, 1e-9);
  EXPECT_NEAR(y[0], 9.5, 1e-9);
}

}  // namespace
}  // namespace dm
