// The contour stage's quadrilaterals against the renderer's true corners, over the outlines the
// earlier stages miss: rectangles and extended rectangles, light on dark, mirrored, rotated and
// in perspective, without a quiet zone, tiny and large modules, dotted symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "contour/contour.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"
#include "testkit/sceneset.h"
#include "tests/contour/contour_fixtures.h"

namespace dm::contourtest {
namespace {

enum class Shape { Square22, Square10, Rect8x18, Rect16x48, Dmre8x48, Dmre26x64, Square64 };

testkit::Modules MakeShape(Shape shape) {
  testkit::Modules m;
  switch (shape) {
    case Shape::Square22:
      testkit::EncodeText("contour stage 22", testkit::Scheme::Ascii, &m, 22, 22);
      break;
    case Shape::Square10:
      testkit::EncodeText("12345", testkit::Scheme::Ascii, &m, 10, 10);
      break;
    case Shape::Rect8x18:
      testkit::EncodeText("RECT8", testkit::Scheme::Ascii, &m, 8, 18);
      break;
    case Shape::Rect16x48:
      testkit::EncodeText("a sixteen by forty-eight", testkit::Scheme::Ascii, &m, 16, 48);
      break;
    case Shape::Dmre8x48:
      m = PatternSymbol(8, 48, 6, 22, 7);
      break;
    case Shape::Dmre26x64:
      m = PatternSymbol(26, 64, 24, 14, 9);
      break;
    case Shape::Square64:
      testkit::EncodeText("a larger square for large modules", testkit::Scheme::Ascii, &m, 64, 64);
      break;
  }
  return m;
}

struct QuadCase {
  const char* name;
  Shape shape;
  double moduleSize;
  double angle;
  double quietZone;
  bool invert;
  bool mirror;
  double perspective;  // how far the far corners move in, as a share of the width
  double dark;
  double light;
  double illumination;
  double blur;
  double noise;
  double dot;  // dots of this share of a module, 0 for square modules
};

const QuadCase kCases[] = {
    {"square_rotated", Shape::Square22, 4.0, 17.0, 3.0, false, false, 0.0, 20, 230, 0, 0.5, 2, 0},
    {"square_light_on_dark", Shape::Square22, 4.0, -32.0, 3.0, true, false, 0.0, 20, 230, 0, 0.5, 2,
     0},
    {"square_mirrored", Shape::Square22, 3.0, 61.0, 3.0, false, true, 0.0, 20, 230, 0, 0.4, 2, 0},
    {"square_perspective", Shape::Square22, 5.0, 8.0, 3.0, false, false, 0.12, 20, 230, 0, 0.5, 2,
     0},
    {"rect8x18", Shape::Rect8x18, 4.0, 23.0, 3.0, false, false, 0.0, 20, 230, 0, 0.5, 2, 0},
    {"rect16x48_inverted", Shape::Rect16x48, 3.0, -75.0, 3.0, true, false, 0.0, 20, 230, 0, 0.4, 2,
     0},
    {"dmre8x48", Shape::Dmre8x48, 3.0, 38.0, 3.0, false, false, 0.0, 20, 230, 0, 0.4, 2, 0},
    {"dmre26x64_perspective", Shape::Dmre26x64, 3.0, -12.0, 3.0, false, false, 0.1, 20, 230, 0, 0.4,
     2, 0},
    {"no_quiet_zone", Shape::Square22, 4.0, 0.0, 0.0, false, false, 0.0, 20, 230, 0, 0.3, 1, 0},
    {"quarter_module_margin", Shape::Square22, 4.0, 0.0, 0.25, false, false, 0.0, 20, 230, 0, 0.3,
     1, 0},
    {"tiny_modules", Shape::Square22, 1.6, 9.0, 3.0, false, false, 0.0, 20, 230, 0, 0.4, 2, 0},
    {"tiny_square10", Shape::Square10, 1.5, 0.0, 3.0, false, false, 0.0, 20, 230, 0, 0.35, 1.5, 0},
    {"large_modules", Shape::Square22, 40.0, 5.0, 2.0, false, false, 0.0, 20, 230, 0, 1.0, 2, 0},
    {"fills_a_large_image", Shape::Square64, 30.0, 3.0, 0.5, false, false, 0.0, 20, 230, 0, 2.0, 3,
     0},
    {"low_contrast_gradient", Shape::Square22, 4.0, 12.0, 3.0, false, false, 0.0, 110, 140, 0.0,
     0.5, 1, 0},
    {"strong_gradient", Shape::Square22, 4.0, -7.0, 3.0, false, false, 0.0, 10, 240, 0.75, 0.5, 2,
     0},
    {"noisy", Shape::Square22, 5.0, 4.0, 3.0, false, false, 0.0, 30, 220, 0, 0.5, 16, 0},
    {"blur_of_a_module", Shape::Square22, 4.0, 14.0, 3.0, false, false, 0.0, 20, 230, 0, 1.6, 2, 0},
    {"blur_of_most_of_a_module", Shape::Square22, 5.0, -9.0, 3.0, false, false, 0.0, 20, 230, 0,
     4.0, 2, 0},
    {"dotted", Shape::Square22, 6.0, 11.0, 3.0, false, false, 0.0, 20, 230, 0, 0.4, 2, 0.75},
    {"dotted_small_dots", Shape::Square22, 8.0, -20.0, 3.0, false, false, 0.0, 20, 230, 0, 0.5, 2,
     0.6},
    {"dotted_light_on_dark", Shape::Rect16x48, 5.0, 30.0, 3.0, true, false, 0.0, 20, 230, 0, 0.4, 2,
     0.8},
};

class QuadCaseTest : public ::testing::TestWithParam<QuadCase> {};

TEST_P(QuadCaseTest, SomeQuadrilateralLiesOnTheOutline) {
  const QuadCase& c = GetParam();
  testkit::Modules symbol = MakeShape(c.shape);
  ASSERT_GT(symbol.rows, 0);
  const int grain = c.dot > 0 ? 10 : 1;
  if (c.dot > 0) {
    symbol = Dotted(symbol, grain, c.dot);
  }
  testkit::SceneParams p;
  p.moduleSize = c.moduleSize / grain;
  p.angleDegrees = c.angle;
  p.quietZone = c.quietZone * grain;
  p.invert = c.invert;
  p.mirror = c.mirror;
  p.dark = c.dark;
  p.light = c.light;
  p.illumination = c.illumination;
  p.illuminationAngle = 30.0;
  p.blurSigma = c.blur;
  p.noiseSigma = c.noise;
  p.seed = 11;
  // Large modules need no area sampling to have soft edges; it would only slow the rendering.
  p.supersample = c.moduleSize >= 20 ? 1 : 4;
  if (c.perspective > 0) {
    // Placement by corners: the right side shrunk towards its middle.
    const double w = symbol.columns * p.moduleSize;
    const double h = symbol.rows * p.moduleSize;
    const double m = 3.0 * c.moduleSize + 4;
    const double k = c.perspective * h;
    p.useCorners = true;
    p.width = static_cast<int>(w + 2 * m);
    p.height = static_cast<int>(h + 2 * m);
    p.corners = {testkit::PointF{m, m}, testkit::PointF{m + w, m + k},
                 testkit::PointF{m + w * 0.95, m + h - k}, testkit::PointF{m + 0.03 * w, m + h}};
  }
  testkit::Scene scene;
  std::string error;
  ASSERT_TRUE(testkit::RenderScene(symbol, p, &scene, &error)) << error;
  int status = 0;
  const std::vector<ContourQuad> quads = QuadsOf(scene.image, &status);
  ASSERT_EQ(status, OK);
  double err = 0.0;
  const int rank = RankOfMatch(quads, c.invert, scene.corners, 1.0 * c.moduleSize, &err);
  EXPECT_GE(rank, 0) << quads.size() << " quadrilaterals, none within a module of the outline";
  // The symbol is the image's only object: its outline comes first or nearly.
  EXPECT_LE(rank, 3) << "error " << err;
}

INSTANTIATE_TEST_SUITE_P(Outlines, QuadCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<QuadCase>& param) {
                           return std::string(param.param.name);
                         });

// A label on a dark vial: a quiet zone of two pixels, and dark ground beyond it that the
// binarisation joins to nothing but that a side searched from outside inwards would stop on.
TEST(ThinQuietZone, TheSideStaysInsideTheGap) {
  for (const bool rectangle : {false, true}) {
    testkit::Modules symbol = MakeShape(rectangle ? Shape::Rect16x48 : Shape::Square22);
    testkit::SceneParams p;
    p.moduleSize = 3.5;
    p.quietZone = 2.0 / p.moduleSize;
    p.margin = 6.0;
    p.blurSigma = 0.4;
    p.noiseSigma = 2.0;
    testkit::Scene scene;
    ASSERT_TRUE(testkit::RenderScene(symbol, p, &scene));
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const testkit::PointF& c : scene.corners) {
      x0 = std::min(x0, c.x);
      y0 = std::min(y0, c.y);
      x1 = std::max(x1, c.x);
      y1 = std::max(y1, c.y);
    }
    for (int y = 0; y < scene.image.height; ++y) {
      for (int x = 0; x < scene.image.width; ++x) {
        if (x < x0 - 2.0 || x >= x1 + 2.0 || y < y0 - 2.0 || y >= y1 + 2.0) {
          scene.image.pixels[static_cast<std::size_t>(y) * scene.image.width + x] = 25;
        }
      }
    }
    const std::vector<ContourQuad> quads = QuadsOf(scene.image);
    double err = 0.0;
    const int rank = RankOfMatch(quads, false, scene.corners, 0.5 * p.moduleSize, &err);
    EXPECT_GE(rank, 0) << (rectangle ? "rectangle" : "square") << ": " << quads.size()
                       << " quadrilaterals, none within half a module of the outline";
    EXPECT_LE(rank, 3) << "error " << err;
  }
}

// Every fourth scene of the scene set's flat categories (bent symbols have no straight outline,
// tiny modules are the cases above): the outline among the first five quadrilaterals, within a
// module.
TEST(SceneSetOutlines, FoundAmongTheFirstFive) {
  for (const char* category : {"clean", "rotated", "perspective", "blurred", "noisy", "lowcontrast",
                               "unevenlight", "largesymbols", "cluttered"}) {
    std::vector<testkit::SceneCase> cases;
    std::string error;
    ASSERT_TRUE(testkit::SceneSetCategory(category, &cases, &error)) << error;
    for (std::size_t i = 0; i < cases.size(); i += 4) {
      testkit::Scene scene;
      ASSERT_TRUE(testkit::RenderSceneCase(cases[i], &scene, &error)) << error;
      const std::vector<ContourQuad> quads = QuadsOf(scene.image);
      const int rank =
          RankOfMatch(quads, cases[i].params.invert, scene.corners, cases[i].params.moduleSize);
      EXPECT_TRUE(rank >= 0 && rank < 5) << cases[i].name << ": rank " << rank;
    }
  }
}

// Symbols seen at 40 to 60 degrees are strong trapezoids, far from their minimum-area
// rectangle: every other scene of that category from 26 x 26 on (below, the modules of a
// symbol are loose specks that no component's outline holds together) has its outline among
// the first five quadrilaterals, within a module of the mean pitch.
TEST(SceneSetOutlines, SteepTrapezoidsFoundAmongTheFirstFive) {
  std::vector<testkit::SceneCase> cases;
  std::string error;
  ASSERT_TRUE(testkit::SceneSetCategory("steepperspective", &cases, &error)) << error;
  for (std::size_t i = 8; i < cases.size(); i += 2) {
    testkit::Scene scene;
    ASSERT_TRUE(testkit::RenderSceneCase(cases[i], &scene, &error)) << error;
    const std::vector<ContourQuad> quads = QuadsOf(scene.image);
    double perimeter = 0.0;
    for (int k = 0; k < 4; ++k) {
      const testkit::PointF& a = scene.corners[k];
      const testkit::PointF& b = scene.corners[(k + 1) % 4];
      perimeter += std::hypot(b.x - a.x, b.y - a.y);
    }
    const int rank = RankOfMatch(quads, cases[i].params.invert, scene.corners,
                                 perimeter / (2.0 * (cases[i].rows + cases[i].columns)));
    EXPECT_TRUE(rank >= 0 && rank < 5) << cases[i].name << ": rank " << rank;
  }
}

}  // namespace
}  // namespace dm::contourtest
