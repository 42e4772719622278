#include "testkit/scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <ostream>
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
  double bendAxis = 0;
  double wave = 0;  // amplitude in modules
  double lensK1 = 0;
  double lensK2 = 0;
};

void PrintTo(const GeometryCase& c, std::ostream* os) {
  *os << c.name;
}

class GeometryTest : public ::testing::TestWithParam<GeometryCase> {};

SceneParams GeometryParams(const GeometryCase& c) {
  SceneParams p;
  p.moduleSize = 6;
  p.angleDegrees = c.angle;
  p.bendDegrees = c.bend;
  p.bendAxisDegrees = c.bendAxis;
  p.mirror = c.mirror;
  p.offset = PointF{0.37, -0.81};
  p.waveAmplitude = c.wave;
  p.waveLength = 9.5;
  p.waveDegrees = 30;
  p.wavePhaseDegrees = 70;
  p.lensK1 = c.lensK1;
  p.lensK2 = c.lensK2;
  if (c.perspective) {
    p.useCorners = true;
    p.width = 260;
    p.height = 240;
    p.corners = {PointF{40, 30}, PointF{215, 55}, PointF{200, 210}, PointF{25, 190}};
  } else if (c.lensK1 != 0 || c.lensK2 != 0) {
    // Off the image centre, so that the lens bows the sides.
    p.width = 330;
    p.height = 260;
    p.offset = PointF{55.3, 40.1};
  }
  return p;
}

// Sampling at the geometry's module centres gives back the matrix under any placement, which
// ties the drawing (inverse mapping per sub-sample) to the forward mapping tests rely on.
TEST_P(GeometryTest, ModuleCentresGiveBackTheMatrix) {
  const GeometryCase c = GetParam();
  const Modules m = RandomModules(24, 24, 3);
  const SceneParams p = GeometryParams(c);
  Scene s;
  std::string error;
  ASSERT_TRUE(RenderScene(m, p, &s, &error)) << error;
  int wrong = 0;
  for (int r = 0; r < m.rows; ++r) {
    for (int col = 0; col < m.columns; ++col) {
      const PointF q = s.geometry.ModuleCentre(r, col);
      const bool dark = s.image.at(static_cast<int>(q.x), static_cast<int>(q.y)) < 125;
      wrong += dark != (m.at(r, col) != 0);
    }
  }
  EXPECT_EQ(wrong, 0) << c.name;
  // The inverse mapping undoes the forward one, from either side: symbol points there and back,
  // and image points over the symbol and its quiet zone back and there.
  for (double u : {0.0, 3.3, 12.0, 23.9}) {
    for (double v : {0.0, 7.7, 24.0}) {
      double bu, bv;
      ASSERT_TRUE(s.geometry.ToSymbol(s.geometry.ToImage(u, v), &bu, &bv));
      EXPECT_NEAR(bu, u, 1e-4) << c.name;
      EXPECT_NEAR(bv, v, 1e-4) << c.name;
    }
  }
  double worst = 0;
  for (double u = -1.5; u <= 25.5; u += 0.77) {
    for (double v = -1.5; v <= 25.5; v += 0.83) {
      const PointF q = s.geometry.ToImage(u, v);
      double bu, bv;
      ASSERT_TRUE(s.geometry.ToSymbol(q, &bu, &bv)) << c.name;
      const PointF back = s.geometry.ToImage(bu, bv);
      worst = std::max(worst, std::hypot(back.x - q.x, back.y - q.y));
    }
  }
  EXPECT_LT(worst, 1e-4) << c.name << ": pixels";
  // The reported corners are the forward mapping's.
  const PointF outline[4] = {PointF{0, 0}, PointF{24, 0}, PointF{24, 24}, PointF{0, 24}};
  for (int k = 0; k < 4; ++k) {
    const PointF q = s.geometry.ToImage(outline[k].x, outline[k].y);
    EXPECT_EQ(s.corners[k].x, q.x) << c.name;
    EXPECT_EQ(s.corners[k].y, q.y) << c.name;
  }
}

// The drawn outline follows the forward mapping to a fraction of a pixel wherever it runs:
// across each side of an all-dark symbol, the grey profile crosses halfway between the levels
// where ToImage puts the side. Curved sides (bend, wave, lens) are checked along their length,
// so a drawing that used a straight or a differently curved edge shows.
TEST_P(GeometryTest, DrawnOutlineFollowsTheForwardMapping) {
  const GeometryCase c = GetParam();
  SceneParams p = GeometryParams(c);
  p.supersample = 8;
  p.dark = 20;
  p.light = 220;
  Scene s;
  std::string error;
  ASSERT_TRUE(RenderScene(AllDark(24, 24), p, &s, &error)) << error;
  const SceneGeometry& g = s.geometry;
  double worst = 0;
  for (int side = 0; side < 4; ++side) {
    for (double t = 1.5; t <= 22.5; t += 1.0) {
      // (u, v) on the side and the inward direction in symbol units.
      const double u = side == 0 ? t : side == 1 ? 24 : side == 2 ? 24 - t : 0;
      const double v = side == 0 ? 0 : side == 1 ? t : side == 2 ? 24 : 24 - t;
      const double iu = side == 1 ? -1 : side == 3 ? 1 : 0, iv = side == 0 ? 1 : side == 2 ? -1 : 0;
      const PointF on = g.ToImage(u, v);
      const PointF in = g.ToImage(u + 0.5 * iu, v + 0.5 * iv);
      // The profile runs along the image normal of the side, from inside outwards.
      const PointF a = g.ToImage(u - 0.01 * iv, v + 0.01 * iu);
      const PointF b = g.ToImage(u + 0.01 * iv, v - 0.01 * iu);
      double nx = -(b.y - a.y), ny = b.x - a.x;
      const double len = std::hypot(nx, ny);
      nx /= len;
      ny /= len;
      if ((in.x - on.x) * nx + (in.y - on.y) * ny > 0) {
        nx = -nx;
        ny = -ny;
      }
      double prev = Bilinear(s.image, on.x - 2.5 * nx, on.y - 2.5 * ny);
      double crossing = 1e9;
      for (double d = -2.5 + 0.01; d <= 2.5; d += 0.01) {
        const double val = Bilinear(s.image, on.x + d * nx, on.y + d * ny);
        if (prev < 120 && val >= 120) {
          crossing = d - 0.01 + 0.01 * (120 - prev) / (val - prev);
          break;
        }
        prev = val;
      }
      worst = std::max(worst, std::fabs(crossing));
    }
  }
  EXPECT_LT(worst, 0.25) << c.name << ": pixels off the outline";
}

INSTANTIATE_TEST_SUITE_P(
    Placements, GeometryTest,
    ::testing::Values(GeometryCase{"flat", 0, 0, false, false},
                      GeometryCase{"rotated 30", 30, 0, false, false},
                      GeometryCase{"rotated 137.5", 137.5, 0, false, true},
                      GeometryCase{"bent 40", 0, 40, false, false},
                      GeometryCase{"bent rotated", 200, 60, false, true},
                      GeometryCase{"perspective", 0, 0, true, false},
                      GeometryCase{"perspective bent", 0, 30, true, true},
                      GeometryCase{"bent 90 along the rows", 0, 90, false, false, 90},
                      GeometryCase{"bent 75 on a diagonal", 12, 75, false, false, 45},
                      GeometryCase{"bent 60 at 120, mirrored", 0, 60, false, true, 120},
                      GeometryCase{"bent 50 at 30 in perspective", 0, 50, true, false, 30},
                      GeometryCase{"waving", 15, 0, false, false, 0, 0.5},
                      GeometryCase{"waving, mirrored, bent", 0, 40, false, true, 70, 0.4},
                      GeometryCase{"barrel", 10, 0, false, false, 0, 0, -0.25, 0.05},
                      GeometryCase{"pincushion", 0, 0, false, false, 0, 0, 0.2, 0},
                      GeometryCase{"barrel in perspective", 0, 0, true, false, 0, 0, -0.3, 0},
                      GeometryCase{"everything at once", 25, 70, true, true, 45, 0.5, -0.2, 0.03}));

// Each of the curved mappings against a model of it built here from its own terms (a cylinder
// seen by a pinhole camera, a sine across the wave's travel, the radial lens polynomial),
// on top of the same flat placement: a 16 x 24 symbol upright, off the image centre.
struct ModelCase {
  const char* name;
  std::function<void(SceneParams*)> set;
  // The image point of symbol point (u, v) under the mapping, from the flat scene's geometry.
  std::function<PointF(const SceneGeometry& flat, double u, double v)> model;
};

constexpr double kPiTest = 3.14159265358979323846;
constexpr int kModelRows = 16, kModelColumns = 24;

SceneParams ModelPlacement() {
  SceneParams p;
  p.moduleSize = 5;
  p.width = 280;
  p.height = 220;
  p.offset = PointF{45.5, 30.25};
  return p;
}

// A cylinder with its axis turned `axisDegrees` from the columns towards the rows, spanning
// `arcDegrees` across it, seen from three spans in front of its nearest line. The renderer
// keeps the span's two ends where the flat symbol has them and the scale along the axis there,
// which fixes the image scale across and along the axis.
PointF CylinderModel(const SceneGeometry& flat, double u, double v, double arcDegrees,
                     double axisDegrees) {
  const double a = axisDegrees * kPiTest / 180.0;
  const double eu = std::cos(a), ev = -std::sin(a);  // across the axis
  const double nu = -ev, nv = eu;                    // along it
  const double extent = std::fabs(eu) * kModelColumns + std::fabs(ev) * kModelRows;
  const double h = arcDegrees * kPiTest / 360.0, radius = extent / 2 / h, distance = 3 * extent;
  const double cu = kModelColumns / 2.0, cv = kModelRows / 2.0;
  const double across = (u - cu) * eu + (v - cv) * ev, along = (u - cu) * nu + (v - cv) * nv;
  const auto seen = [&](double phi) {  // the camera's scale at angle phi round the cylinder
    return distance / (distance + radius * (1 - std::cos(phi)));
  };
  const double phi = across / radius;
  const double kAcross = extent / 2 / (radius * std::sin(h) * seen(h)), kAlong = 1 / seen(h);
  const double x = kAcross * radius * std::sin(phi) * seen(phi), y = kAlong * along * seen(phi);
  return flat.ToImage(cu + x * eu + y * nu, cv + x * ev + y * nv);
}

TEST(SceneModelTest, CurvedMappingsFollowTheirModels) {
  const auto flatModel = [](const SceneGeometry& flat, double u, double v) {
    return flat.ToImage(u, v);
  };
  const auto cylinder = [](double arc, double axis) {
    return ModelCase{"",
                     [=](SceneParams* p) {
                       p->bendDegrees = arc;
                       p->bendAxisDegrees = axis;
                     },
                     [=](const SceneGeometry& flat, double u, double v) {
                       return CylinderModel(flat, u, v, arc, axis);
                     }};
  };
  const auto wave = [](double amplitude, double length, double degrees, double phase) {
    return ModelCase{
        "",
        [=](SceneParams* p) {
          p->waveAmplitude = amplitude;
          p->waveLength = length;
          p->waveDegrees = degrees;
          p->wavePhaseDegrees = phase;
        },
        [=](const SceneGeometry& flat, double u, double v) {
          const double c = std::cos(degrees * kPiTest / 180), s = std::sin(degrees * kPiTest / 180);
          const double d =
              amplitude * std::sin(2 * kPiTest * (u * c + v * s) / length + phase * kPiTest / 180);
          return flat.ToImage(u - d * s, v + d * c);
        }};
  };
  const auto lens = [](double k1, double k2) {
    return ModelCase{"",
                     [=](SceneParams* p) {
                       p->lensK1 = k1;
                       p->lensK2 = k2;
                     },
                     [=](const SceneGeometry& flat, double u, double v) {
                       const PointF q = flat.ToImage(u, v);
                       const double cx = 140, cy = 110, half = std::hypot(280.0, 220.0) / 2;
                       const double r2 =
                           ((q.x - cx) * (q.x - cx) + (q.y - cy) * (q.y - cy)) / (half * half);
                       const double f = 1 + k1 * r2 + k2 * r2 * r2;
                       return PointF{cx + (q.x - cx) * f, cy + (q.y - cy) * f};
                     }};
  };
  const auto named = [](const char* name, ModelCase c) {
    c.name = name;
    return c;
  };
  const std::vector<ModelCase> cases = {
      {"zero parameters",
       [](SceneParams* p) {
         p->bendAxisDegrees = 37;  // an axis without a bend, a wave without height: flat
         p->waveLength = 5;
         p->waveDegrees = 20;
         p->wavePhaseDegrees = 50;
       },
       flatModel},
      named("cylinder 30 along the columns", cylinder(30, 0)),
      named("cylinder 60 along the columns", cylinder(60, 0)),
      named("cylinder 90 along the columns", cylinder(90, 0)),
      named("cylinder 45 along the rows", cylinder(45, 90)),
      named("cylinder 90 along the rows", cylinder(90, 90)),
      named("cylinder 75 on a diagonal", cylinder(75, 45)),
      named("cylinder 90 at 150", cylinder(90, 150)),
      named("wave along the rows", wave(0.5, 8, 0, 30)),
      named("wave down the columns", wave(0.3, 12.5, 90, 0)),
      named("wave on a slant", wave(0.45, 10, 33, 200)),
      named("barrel", lens(-0.2, 0.03)),
      named("strong barrel", lens(-0.35, 0)),
      named("pincushion", lens(0.15, -0.02)),
  };
  const Modules m = AllDark(kModelRows, kModelColumns);
  Scene flat;
  ASSERT_TRUE(RenderScene(m, ModelPlacement(), &flat));
  for (const ModelCase& c : cases) {
    SceneParams p = ModelPlacement();
    c.set(&p);
    Scene s;
    std::string error;
    ASSERT_TRUE(RenderScene(m, p, &s, &error)) << c.name << ": " << error;
    double worst = 0;
    for (double u = 0; u <= kModelColumns; u += 0.5) {
      for (double v = 0; v <= kModelRows; v += 0.5) {
        const PointF got = s.geometry.ToImage(u, v), want = c.model(flat.geometry, u, v);
        worst = std::max(worst, std::hypot(got.x - want.x, got.y - want.y));
      }
    }
    EXPECT_LT(worst, 1e-9) << c.name;
    if (std::string(c.name) == "zero parameters") {
      EXPECT_EQ(s.image.pixels, flat.image.pixels);
      for (int r = 0; r < kModelRows; ++r) {
        for (int col = 0; col < kModelColumns; ++col) {
          EXPECT_EQ(s.geometry.ModuleCentre(r, col).x, flat.geometry.ModuleCentre(r, col).x);
          EXPECT_EQ(s.geometry.ModuleCentre(r, col).y, flat.geometry.ModuleCentre(r, col).y);
        }
      }
    } else {
      EXPECT_NE(s.image.pixels, flat.image.pixels) << c.name;
    }
  }
}

// What a bend looks like, from the ground truth: lines along the cylinder's axis stay
// straight and lines across it bow; the projected span, in units of the module pitch at the
// middle, is the chord 2 R sin(A / 2) of the arc A, shrunk by the camera's perspective at the
// span's ends, D / (D + R (1 - cos(A / 2))), for radius R = span / A and D three spans.
TEST(SceneModelTest, BentSpanIsTheChordOfItsArc) {
  struct BendCase {
    double arc;
    double axis;
    bool mirror;
  };
  const BendCase cases[] = {{30, 0, false}, {60, 0, true},   {90, 0, false}, {40, 90, false},
                            {90, 90, true}, {70, 45, false}, {80, 30, true}, {90, 135, false}};
  for (const BendCase& c : cases) {
    SceneParams p = ModelPlacement();
    p.bendDegrees = c.arc;
    p.bendAxisDegrees = c.axis;
    p.mirror = c.mirror;
    Scene s;
    ASSERT_TRUE(RenderScene(AllDark(kModelRows, kModelColumns), p, &s));
    const SceneGeometry& g = s.geometry;
    const double a = c.axis * kPiTest / 180.0;
    const double au = std::sin(a), av = std::cos(a);  // along the axis, symbol frame
    const double eu = av, ev = -au;                   // across it
    const double extent = std::fabs(eu) * kModelColumns + std::fabs(ev) * kModelRows;
    const double cu = kModelColumns / 2.0, cv = kModelRows / 2.0;
    // Straightness: the middle of a chord along the axis stays on the chord; across, it bows.
    const auto bow = [&](double du, double dv, double ou, double ov) {
      const PointF p0 = g.ToImage(cu + ou - du, cv + ov - dv),
                   p1 = g.ToImage(cu + ou + du, cv + ov + dv), mid = g.ToImage(cu + ou, cv + ov);
      const double len = std::hypot(p1.x - p0.x, p1.y - p0.y);
      return std::fabs((p1.x - p0.x) * (mid.y - p0.y) - (p1.y - p0.y) * (mid.x - p0.x)) / len;
    };
    const double reach = 0.3 * std::min(kModelRows, kModelColumns);
    EXPECT_LT(bow(reach * au, reach * av, 2 * eu, 2 * ev), 1e-9) << c.arc << " at " << c.axis;
    EXPECT_GT(bow(reach * eu, reach * ev, 3 * au, 3 * av), 0.05) << c.arc << " at " << c.axis;
    // The chord.
    const double half = extent / 2;
    const PointF end0 = g.ToImage(cu - half * eu, cv - half * ev);
    const PointF end1 = g.ToImage(cu + half * eu, cv + half * ev);
    const double eps = 1e-4;
    const PointF m0 = g.ToImage(cu - eps * eu, cv - eps * ev);
    const PointF m1 = g.ToImage(cu + eps * eu, cv + eps * ev);
    const double pitch = std::hypot(m1.x - m0.x, m1.y - m0.y) / (2 * eps);
    const double span = std::hypot(end1.x - end0.x, end1.y - end0.y);
    const double h = c.arc * kPiTest / 360.0, radius = half / h, distance = 3 * extent;
    const double chord =
        2 * radius * std::sin(h) * distance / (distance + radius * (1 - std::cos(h)));
    EXPECT_NEAR(span / pitch, chord, 1e-5 * chord) << c.arc << " at " << c.axis;
    // The span's ends stay where the flat symbol has them.
    EXPECT_NEAR(span, extent * p.moduleSize, 1e-9) << c.arc << " at " << c.axis;
  }
}

// Barrel distortion pulls a straight side's ends, farther from the image centre, in more than
// its middle, so the side bows away from the centre; pincushion the other way. Beyond the
// radius where the lens mapping folds back, image points have no symbol point, and a symbol
// reaching past it is refused.
TEST(SceneModelTest, LensBowsSidesAndEndsAtItsFold) {
  for (const double k1 : {-0.2, 0.15}) {
    SceneParams p = ModelPlacement();
    p.lensK1 = k1;
    Scene s;
    ASSERT_TRUE(RenderScene(AllDark(kModelRows, kModelColumns), p, &s));
    const SceneGeometry& g = s.geometry;
    // The right side, whose outward normal points away from the image centre.
    const PointF top = g.ToImage(kModelColumns, 0), bottom = g.ToImage(kModelColumns, kModelRows);
    const PointF mid = g.ToImage(kModelColumns, kModelRows / 2.0);
    const double chordX = top.x + (bottom.x - top.x) * (mid.y - top.y) / (bottom.y - top.y);
    const double outwards = mid.x - chordX;
    EXPECT_GT(k1 < 0 ? outwards : -outwards, 0.3) << k1;
  }
  SceneParams p = ModelPlacement();
  p.lensK1 = -0.6;  // folds at r = sqrt(1 / 1.8) = 0.745 half diagonals
  p.offset = PointF{};
  Scene s;
  ASSERT_TRUE(RenderScene(AllDark(kModelRows, kModelColumns), p, &s));
  const double half = std::hypot(280.0, 220.0) / 2;
  const double fold = std::sqrt(1 / 1.8);
  const double edge = fold * (1 - 0.6 * fold * fold);  // how far out the image shows anything
  double u, v;
  EXPECT_TRUE(s.geometry.ToSymbol(PointF{140 + 0.99 * edge * half, 110}, &u, &v));
  EXPECT_FALSE(s.geometry.ToSymbol(PointF{140 + 1.01 * edge * half, 110}, &u, &v));
  EXPECT_FALSE(s.geometry.ToSymbol(PointF{0, 0}, &u, &v));
  p.offset = PointF{90, 60};
  std::string error;
  EXPECT_FALSE(RenderScene(AllDark(kModelRows, kModelColumns), p, &s, &error));
  EXPECT_NE(error.find("lens"), std::string::npos) << error;
}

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
  add("NaN bend axis", [](Bad& b) { b.p.bendAxisDegrees = std::nan(""); });
  add("wave higher than 4 modules", [](Bad& b) { b.p.waveAmplitude = 5; });
  add("negative wave", [](Bad& b) { b.p.waveAmplitude = -0.2; });
  add("wave shorter than 2 modules", [](Bad& b) { b.p.waveLength = 1; });
  add("lens beyond 1", [](Bad& b) { b.p.lensK1 = -1.5; });
  add("NaN lens", [](Bad& b) { b.p.lensK2 = std::nan(""); });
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
