#include "testkit/scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace dm::testkit {
namespace {

Modules RandomModules(int rows, int columns, std::uint64_t seed) {
  Rng rng(seed);
  Modules m;
  m.rows = rows;
  m.columns = columns;
  m.cells.resize(static_cast<std::size_t>(rows) * columns);
  for (auto& c : m.cells) {
    c = static_cast<std::uint8_t>(rng.Below(2));
  }
  return m;
}

Modules AllDark(int rows, int columns) {
  Modules m;
  m.rows = rows;
  m.columns = columns;
  m.cells.assign(static_cast<std::size_t>(rows) * columns, 1);
  return m;
}

// Bilinear grey value at a continuous image point (pixel centres at half-integers).
double Bilinear(const GreyImage& img, double x, double y) {
  x -= 0.5;
  y -= 0.5;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  const auto px = [&](int xi, int yi) {
    xi = std::clamp(xi, 0, img.width - 1);
    yi = std::clamp(yi, 0, img.height - 1);
    return static_cast<double>(img.at(xi, yi));
  };
  return (px(x0, y0) * (1 - fx) + px(x0 + 1, y0) * fx) * (1 - fy) +
         (px(x0, y0 + 1) * (1 - fx) + px(x0 + 1, y0 + 1) * fx) * fy;
}

// Where the image actually has the corners of a dark convex quadrilateral on light paper: each
// side's edge is located across its profile (the mid-grey crossing) at several points away
// from the corners, a line is fitted through them, and neighbouring lines are intersected.
// `guess` (corners in order around the quadrilateral) only says where to look.
std::array<PointF, 4> MeasureCorners(const GreyImage& img, const std::array<PointF, 4>& guess,
                                     double dark, double light) {
  const double mid = (dark + light) / 2;
  PointF centre;
  for (const PointF& g : guess) {
    centre.x += g.x / 4;
    centre.y += g.y / 4;
  }
  struct Line {
    double a, b, c;  // a x + b y = c, (a, b) a unit normal
  };
  std::array<Line, 4> lines;
  for (int s = 0; s < 4; ++s) {
    const PointF p = guess[s], q = guess[(s + 1) % 4];
    const double len = std::hypot(q.x - p.x, q.y - p.y);
    double nx = -(q.y - p.y) / len, ny = (q.x - p.x) / len;
    // Point the normal outwards.
    if ((p.x - centre.x) * nx + (p.y - centre.y) * ny < 0) {
      nx = -nx;
      ny = -ny;
    }
    std::vector<PointF> found;
    for (int k = 1; k < 20; ++k) {
      const double t = 0.15 + 0.7 * k / 20.0;
      const PointF e{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
      // Walk outwards from inside until the profile crosses the mid level.
      double prev = Bilinear(img, e.x - 4 * nx, e.y - 4 * ny);
      for (double d = -4 + 0.02; d <= 4; d += 0.02) {
        const double v = Bilinear(img, e.x + d * nx, e.y + d * ny);
        if (prev < mid && v >= mid) {
          const double f = (mid - prev) / (v - prev);
          const double at = d - 0.02 + 0.02 * f;
          found.push_back(PointF{e.x + at * nx, e.y + at * ny});
          break;
        }
        prev = v;
      }
    }
    // Total least squares line through the points.
    double mx = 0, my = 0;
    for (const PointF& f : found) {
      mx += f.x / found.size();
      my += f.y / found.size();
    }
    double sxx = 0, sxy = 0, syy = 0;
    for (const PointF& f : found) {
      sxx += (f.x - mx) * (f.x - mx);
      sxy += (f.x - mx) * (f.y - my);
      syy += (f.y - my) * (f.y - my);
    }
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);  // direction of the line
    lines[s] =
        Line{-std::sin(angle), std::cos(angle), -std::sin(angle) * mx + std::cos(angle) * my};
    EXPECT_GE(found.size(), 15u) << "side " << s;
  }
  std::array<PointF, 4> corners;
  for (int k = 0; k < 4; ++k) {
    const Line& l1 = lines[(k + 3) % 4];
    const Line& l2 = lines[k];
    const double det = l1.a * l2.b - l2.a * l1.b;
    corners[k] = PointF{(l1.c * l2.b - l2.c * l1.b) / det, (l1.a * l2.c - l2.a * l1.c) / det};
  }
  return corners;
}

TEST(RngTest, SequenceIsPinnedAcrossPlatforms) {
  // SplitMix64's published first outputs for seed 0; the scene set's reproducibility rests on
  // them.
  Rng rng(0);
  EXPECT_EQ(rng.Next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(rng.Next(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(rng.Next(), 0x06C45D188009454Full);
  Rng a(42), b(42);
  for (int i = 0; i < 100; ++i) {
    const double u = a.Uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    EXPECT_EQ(u, b.Uniform());
    const int k = a.Below(7);
    EXPECT_EQ(k, b.Below(7));
    ASSERT_GE(k, 0);
    ASSERT_LT(k, 7);
  }
}

struct AxisCase {
  double moduleSize;
  double quietZone;
  bool mirror;
  bool invert;
};

class AxisAlignedTest : public ::testing::TestWithParam<AxisCase> {};

TEST_P(AxisAlignedTest, ModuleCentresGiveBackTheMatrix) {
  const AxisCase c = GetParam();
  const Modules m = RandomModules(14, 22, 7);
  SceneParams p;
  p.moduleSize = c.moduleSize;
  p.quietZone = c.quietZone;
  p.mirror = c.mirror;
  p.invert = c.invert;
  p.dark = 30;
  p.light = 220;
  Scene s;
  std::string error;
  ASSERT_TRUE(RenderScene(m, p, &s, &error)) << error;
  const double extentX = (m.columns + 2 * c.quietZone) * c.moduleSize;
  const double extentY = (m.rows + 2 * c.quietZone) * c.moduleSize;
  EXPECT_EQ(s.image.width, static_cast<int>(std::ceil(extentX - 1e-9)));
  EXPECT_EQ(s.image.height, static_cast<int>(std::ceil(extentY - 1e-9)));
  // The symbol sits centred; module (r, c) as drawn has its centre at these image points.
  const double left = (s.image.width - m.columns * c.moduleSize) / 2;
  const double top = (s.image.height - m.rows * c.moduleSize) / 2;
  const Modules drawn = c.mirror ? MirrorColumns(m) : m;
  for (int r = 0; r < m.rows; ++r) {
    for (int col = 0; col < m.columns; ++col) {
      const double x = left + (col + 0.5) * c.moduleSize, y = top + (r + 0.5) * c.moduleSize;
      const int v = s.image.at(static_cast<int>(x), static_cast<int>(y));
      const bool dark = v < 125;
      EXPECT_EQ(dark, (drawn.at(r, col) != 0) != c.invert)
          << "module " << r << "," << col << " grey " << v;
      // The pixel lies wholly inside its module, so area sampling leaves it at a pure level.
      EXPECT_EQ(v, dark ? 30 : 220);
    }
  }
  // The corners land on the symbol's outline in standard orientation.
  const PointF tl = s.corners[CORNER_TOP_LEFT];
  EXPECT_NEAR(tl.x, c.mirror ? left + m.columns * c.moduleSize : left, 1e-9);
  EXPECT_NEAR(tl.y, top, 1e-9);
  const PointF br = s.corners[CORNER_BOTTOM_RIGHT];
  EXPECT_NEAR(br.x, c.mirror ? left : left + m.columns * c.moduleSize, 1e-9);
  EXPECT_NEAR(br.y, top + m.rows * c.moduleSize, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, AxisAlignedTest,
    ::testing::Values(AxisCase{4.0, 2.0, false, false}, AxisCase{1.0, 1.0, false, false},
                      AxisCase{3.5, 2.0, false, false}, AxisCase{2.25, 1.5, false, false},
                      AxisCase{5.0, 0.0, true, false}, AxisCase{3.0, 3.0, false, true},
                      AxisCase{2.6, 2.0, true, true}));

TEST(RotationTest, QuarterTurnsEqualTheRotatedMatrix) {
  // A rectangular matrix, so that a transposition instead of a rotation shows.
  const Modules m = RandomModules(8, 14, 11);
  SceneParams p;
  p.moduleSize = 3;
  p.quietZone = 2;
  Modules turned = m;
  for (int turns = 1; turns <= 4; ++turns) {
    turned = RotateClockwise(turned);
    p.angleDegrees = 90.0 * turns;
    Scene rotated, reference;
    ASSERT_TRUE(RenderScene(m, p, &rotated));
    SceneParams flat = p;
    flat.angleDegrees = 0;
    ASSERT_TRUE(RenderScene(turned, flat, &reference));
    ASSERT_EQ(rotated.image.width, reference.image.width) << turns;
    ASSERT_EQ(rotated.image.height, reference.image.height) << turns;
    EXPECT_EQ(rotated.image.pixels, reference.image.pixels) << turns << " quarter turns";
  }
  // One clockwise turn takes the top-left corner to the top-right of the image.
  p.angleDegrees = 90;
  Scene s;
  ASSERT_TRUE(RenderScene(m, p, &s));
  EXPECT_NEAR(s.corners[CORNER_TOP_LEFT].x, s.image.width - 2 * 3.0, 1e-9);
  EXPECT_NEAR(s.corners[CORNER_TOP_LEFT].y, 2 * 3.0, 1e-9);
  EXPECT_NEAR(s.corners[CORNER_BOTTOM_LEFT].x, 2 * 3.0, 1e-9);
  EXPECT_NEAR(s.corners[CORNER_BOTTOM_LEFT].y, 2 * 3.0, 1e-9);
}

struct GeometryCase {
  const char* name;
  double angle;
  double bend;
  bool perspective;
  bool mirror;
};

class GeometryTest : public ::testing::TestWithParam<GeometryCase> {};

// Sampling at the geometry's module centres gives back the matrix under any placement, which
// ties the drawing (inverse mapping per sub-sample) to the forward mapping tests rely on.
TEST_P(GeometryTest, ModuleCentresGiveBackTheMatrix) {
  const GeometryCase c = GetParam();
  const Modules m = RandomModules(24, 24, 3);
  SceneParams p;
  p.moduleSize = 6;
  p.angleDegrees = c.angle;
  p.bendDegrees = c.bend;
  p.mirror = c.mirror;
  p.offset = PointF{0.37, -0.81};
  if (c.perspective) {
    p.useCorners = true;
    p.width = 260;
    p.height = 240;
    p.corners = {PointF{40, 30}, PointF{215, 55}, PointF{200, 210}, PointF{25, 190}};
  }
  Scene s;
  ASSERT_TRUE(RenderScene(m, p, &s));
  int wrong = 0;
  for (int r = 0; r < m.rows; ++r) {
    for (int col = 0; col < m.columns; ++col) {
      const PointF q = s.geometry.ModuleCentre(r, col);
      const bool dark = s.image.at(static_cast<int>(q.x), static_cast<int>(q.y)) < 125;
      wrong += dark != (m.at(r, col) != 0);
    }
  }
  EXPECT_EQ(wrong, 0) << c.name;
  // The inverse mapping undoes the forward one.
  for (double u : {0.0, 3.3, 12.0, 23.9}) {
    for (double v : {0.0, 7.7, 24.0}) {
      double bu, bv;
      ASSERT_TRUE(s.geometry.ToSymbol(s.geometry.ToImage(u, v), &bu, &bv));
      EXPECT_NEAR(bu, u, 1e-4) << c.name;
      EXPECT_NEAR(bv, v, 1e-4) << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Placements, GeometryTest,
                         ::testing::Values(GeometryCase{"flat", 0, 0, false, false},
                                           GeometryCase{"rotated 30", 30, 0, false, false},
                                           GeometryCase{"rotated 137.5", 137.5, 0, false, true},
                                           GeometryCase{"bent 40", 0, 40, false, false},
                                           GeometryCase{"bent rotated", 200, 60, false, true},
                                           GeometryCase{"perspective", 0, 0, true, false},
                                           GeometryCase{"perspective bent", 0, 30, true, true}));

TEST(PerspectiveTest, CornersLandWhereAsked) {
  const std::array<PointF, 4> quads[] = {
      {PointF{40, 30}, PointF{215, 55}, PointF{200, 210}, PointF{25, 190}},
      {PointF{60.5, 20.25}, PointF{180.75, 40.5}, PointF{230.1, 200.9}, PointF{12.3, 170.2}},
      {PointF{200, 20}, PointF{230, 200}, PointF{30, 220}, PointF{20, 40}},  // turned a quarter
  };
  for (const auto& quad : quads) {
    for (bool mirror : {false, true}) {
      SceneParams p;
      p.useCorners = true;
      p.width = 250;
      p.height = 240;
      p.corners = quad;
      p.mirror = mirror;
      p.dark = 20;
      p.light = 230;
      Scene s;
      ASSERT_TRUE(RenderScene(AllDark(16, 16), p, &s));
      // Mirrored, the symbol's own top-left is the drawn top-right, and so on.
      const int order[4] = {mirror ? 1 : 0, mirror ? 0 : 1, mirror ? 3 : 2, mirror ? 2 : 3};
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(s.corners[k].x, quad[order[k]].x, 1e-9);
        EXPECT_NEAR(s.corners[k].y, quad[order[k]].y, 1e-9);
      }
      const std::array<PointF, 4> seen = MeasureCorners(s.image, quad, 20, 230);
      for (int k = 0; k < 4; ++k) {
        EXPECT_LT(std::hypot(seen[k].x - quad[k].x, seen[k].y - quad[k].y), 1.0)
            << "corner " << k << " at " << seen[k].x << "," << seen[k].y;
      }
    }
  }
}

TEST(PerspectiveTest, RotatedPlacementReportsTheCornersItDraws) {
  SceneParams p;
  p.moduleSize = 5.5;
  p.angleDegrees = 23;
  p.offset = PointF{3.2, -1.7};
  p.supersample = 8;
  Scene s;
  ASSERT_TRUE(RenderScene(AllDark(20, 20), p, &s));
  const std::array<PointF, 4> seen = MeasureCorners(s.image, s.corners, p.dark, p.light);
  for (int k = 0; k < 4; ++k) {
    EXPECT_LT(std::hypot(seen[k].x - s.corners[k].x, seen[k].y - s.corners[k].y), 1.0) << k;
  }
  // Clockwise on screen: the top edge runs down to the right.
  EXPECT_GT(s.corners[CORNER_TOP_RIGHT].y, s.corners[CORNER_TOP_LEFT].y);
  EXPECT_NEAR(std::hypot(s.corners[1].x - s.corners[0].x, s.corners[1].y - s.corners[0].y),
              20 * 5.5, 1e-9);
}

TEST(SceneTest, ClutterStaysOutOfTheQuietZone) {
  const Modules m = RandomModules(18, 18, 5);
  SceneParams p;
  p.moduleSize = 4;
  p.quietZone = 2;
  p.margin = 12;
  p.angleDegrees = 17;
  p.seed = 99;
  Scene clean, cluttered;
  ASSERT_TRUE(RenderScene(m, p, &clean));
  p.clutter = 60;
  ASSERT_TRUE(RenderScene(m, p, &cluttered));
  ASSERT_EQ(clean.image.pixels.size(), cluttered.image.pixels.size());
  int inside = 0, changedOutside = 0;
  for (int y = 0; y < clean.image.height; ++y) {
    for (int x = 0; x < clean.image.width; ++x) {
      double u, v;
      ASSERT_TRUE(clean.geometry.ToSymbol(PointF{x + 0.5, y + 0.5}, &u, &v));
      const bool zone = u >= -2 && v >= -2 && u <= 20 && v <= 20;
      if (zone) {
        ++inside;
        ASSERT_EQ(clean.image.at(x, y), cluttered.image.at(x, y)) << x << "," << y;
      } else {
        changedOutside += clean.image.at(x, y) != cluttered.image.at(x, y);
      }
    }
  }
  EXPECT_GT(inside, 0);
  EXPECT_GT(changedOutside, 500);
}

TEST(SceneTest, SameSeedSameImageOtherSeedOtherNoise) {
  const Modules m = RandomModules(12, 12, 9);
  SceneParams p;
  p.moduleSize = 3.7;
  p.angleDegrees = 12;
  p.blurSigma = 0.8;
  p.noiseSigma = 10;
  p.clutter = 10;
  p.margin = 8;
  p.illumination = 0.4;
  p.vignette = 0.2;
  p.bendDegrees = 30;
  p.seed = 1234;
  Scene a, b, c;
  ASSERT_TRUE(RenderScene(m, p, &a));
  ASSERT_TRUE(RenderScene(m, p, &b));
  EXPECT_EQ(a.image.pixels, b.image.pixels);
  p.seed = 1235;
  ASSERT_TRUE(RenderScene(m, p, &c));
  EXPECT_NE(a.image.pixels, c.image.pixels);
}

// Round dots: a dark module is dark at its centre and light in the corners of its square, where
// four dots leave paper between them; filled squares are dark there. The dot's area shows in
// the mean grey of an all-dark symbol: pi d^2 / 4 of every module.
TEST(SceneTest, DotsAreRoundAndAsWideAsAsked) {
  const Modules m = AllDark(8, 8);
  SceneParams p;
  p.moduleSize = 10;
  p.quietZone = 1;
  p.dark = 0;
  p.light = 200;
  Scene squares;
  ASSERT_TRUE(RenderScene(m, p, &squares));
  for (const double d : {0.6, 0.75, 0.9}) {
    p.dotDiameter = d;
    Scene dots;
    ASSERT_TRUE(RenderScene(m, p, &dots));
    const PointF centre = dots.geometry.ModuleCentre(3, 4);
    const PointF corner = dots.geometry.ToImage(4.0, 3.0);  // where modules (2..3, 3..4) meet
    EXPECT_EQ(dots.image.at(static_cast<int>(centre.x), static_cast<int>(centre.y)), 0) << d;
    EXPECT_EQ(dots.image.at(static_cast<int>(corner.x), static_cast<int>(corner.y)), 200) << d;
    EXPECT_EQ(squares.image.at(static_cast<int>(corner.x), static_cast<int>(corner.y)), 0);
    double sum = 0;
    int count = 0;
    for (int y = 10; y < 90; ++y) {
      for (int x = 10; x < 90; ++x) {
        sum += dots.image.at(x, y);
        ++count;
      }
    }
    const double darkShare = 1.0 - sum / count / 200.0;
    EXPECT_NEAR(darkShare, 3.14159265 * d * d / 4, 0.02) << d;
  }
}

// Tiles land at their offsets, darkest wins where they overlap, the first tile's geometry and
// every tile's corners are those of the image, and the look's degradations act on the whole.
TEST(SceneTest, CompositeScenesPlaceEveryTile) {
  const Modules a = RandomModules(10, 10, 3), b = RandomModules(8, 18, 4);
  SceneParams tileA;
  tileA.moduleSize = 5;
  tileA.angleDegrees = 7;
  tileA.width = tileA.height = 80;
  SceneParams tileB = tileA;
  tileB.angleDegrees = -4;
  tileB.width = 120;
  tileB.height = 70;
  SceneParams look;
  look.width = 260;
  look.height = 150;
  look.dark = 30;
  look.light = 220;
  std::vector<SceneTile> tiles = {{a, tileA, 130, 60}, {b, tileB, 5, 10}};
  Scene composite;
  ASSERT_TRUE(RenderCompositeScene(tiles, look, &composite));
  ASSERT_EQ(composite.image.width, 260);
  ASSERT_EQ(composite.image.height, 150);
  ASSERT_EQ(composite.moreCorners.size(), 1u);

  SceneParams alone = tileA;
  alone.dark = look.dark;
  alone.light = look.light;
  Scene sa;
  ASSERT_TRUE(RenderScene(a, alone, &sa));
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(composite.corners[k].x, sa.corners[k].x + 130, 1e-9);
    EXPECT_NEAR(composite.corners[k].y, sa.corners[k].y + 60, 1e-9);
  }
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 80; ++x) {
      ASSERT_EQ(composite.image.at(x + 130, y + 60), sa.image.at(x, y)) << x << "," << y;
    }
  }
  // The moved geometry reads the first symbol back at its module centres.
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) {
      const PointF q = composite.geometry.ModuleCentre(r, c);
      EXPECT_EQ(composite.image.at(static_cast<int>(q.x), static_cast<int>(q.y)) < 125,
                a.at(r, c) != 0)
          << r << "," << c;
    }
  }
  alone = tileB;
  alone.dark = look.dark;
  alone.light = look.light;
  Scene sb;
  ASSERT_TRUE(RenderScene(b, alone, &sb));
  EXPECT_NEAR(composite.moreCorners[0][CORNER_BOTTOM_LEFT].x, sb.corners[CORNER_BOTTOM_LEFT].x + 5,
              1e-9);
  EXPECT_NEAR(composite.moreCorners[0][CORNER_BOTTOM_LEFT].y, sb.corners[CORNER_BOTTOM_LEFT].y + 10,
              1e-9);

  // Inversion turns the paper dark everywhere, also between the tiles.
  look.invert = true;
  Scene inverted;
  ASSERT_TRUE(RenderCompositeScene(tiles, look, &inverted));
  EXPECT_EQ(inverted.image.at(255, 2), 30);
  EXPECT_EQ(composite.image.at(255, 2), 220);

  look.width = 0;
  std::string error;
  EXPECT_FALSE(RenderCompositeScene(tiles, look, &inverted, &error));
  EXPECT_FALSE(error.empty());
  look.width = 260;
  EXPECT_FALSE(RenderCompositeScene({}, look, &inverted, &error));
}

TEST(SceneTest, UnusableParametersAreRefused) {
  const Modules m = RandomModules(10, 10, 1);
  struct Bad {
    const char* what;
    SceneParams p;
    Modules m;
  };
  std::vector<Bad> cases;
  const auto add = [&](const char* what, auto change) {
    Bad b{what, SceneParams{}, m};
    change(b);
    cases.push_back(b);
  };
  add("empty matrix", [](Bad& b) { b.m = Modules{}; });
  add("cells do not match", [](Bad& b) { b.m.cells.pop_back(); });
  add("no sub-samples", [](Bad& b) { b.p.supersample = 0; });
  add("tiny modules", [](Bad& b) { b.p.moduleSize = 0.1; });
  add("NaN angle", [](Bad& b) { b.p.angleDegrees = std::nan(""); });
  add("level above 255", [](Bad& b) { b.p.light = 300; });
  add("bend too strong", [](Bad& b) { b.p.bendDegrees = 170; });
  add("dots wider than the pitch", [](Bad& b) { b.p.dotDiameter = 1.5; });
  add("negative dots", [](Bad& b) { b.p.dotDiameter = -0.5; });
  add("huge image", [](Bad& b) {
    b.p.moduleSize = 900;
    b.p.quietZone = 10;
  });
  add("corners without size", [](Bad& b) {
    b.p.useCorners = true;
    b.p.corners = {PointF{0, 0}, PointF{10, 0}, PointF{10, 10}, PointF{0, 10}};
  });
  add("crossed corners", [](Bad& b) {
    b.p.useCorners = true;
    b.p.width = b.p.height = 50;
    b.p.corners = {PointF{0, 0}, PointF{10, 10}, PointF{10, 0}, PointF{0, 10}};
  });
  add("collinear corners", [](Bad& b) {
    b.p.useCorners = true;
    b.p.width = b.p.height = 50;
    b.p.corners = {PointF{0, 0}, PointF{10, 0}, PointF{20, 0}, PointF{0, 10}};
  });
  for (const Bad& b : cases) {
    Scene s;
    std::string error;
    EXPECT_FALSE(RenderScene(b.m, b.p, &s, &error)) << b.what;
    EXPECT_FALSE(error.empty()) << b.what;
  }
}

}  // namespace
}  // namespace dm::testkit
