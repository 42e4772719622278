#include "contour/quad_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "contour/contour.h"
#include "foundation/alloc.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"
#include "testkit/sceneset.h"

namespace dm {
namespace {

using testkit::PointF;

enum class Print { Solid, Dots, Grown };

// Each module drawn as kSub x kSub cells: round dots that do not touch, or dark modules
// spread by one cell on every side (ink growth of a quarter module).
constexpr int kSub = 8;
testkit::Modules Printed(const testkit::Modules& m, Print print) {
  testkit::Modules out;
  out.rows = m.rows * kSub;
  out.columns = m.columns * kSub;
  out.cells.assign(static_cast<std::size_t>(out.rows) * out.columns, 0);
  for (int r = 0; r < out.rows; ++r) {
    for (int c = 0; c < out.columns; ++c) {
      const int mr = r / kSub, mc = c / kSub;
      bool dark = m.at(mr, mc) != 0;
      if (print == Print::Dots) {
        const double dy = (r % kSub) + 0.5 - kSub / 2.0, dx = (c % kSub) + 0.5 - kSub / 2.0;
        dark = dark && dx * dx + dy * dy <= 0.42 * 0.42 * kSub * kSub;
      } else if (!dark) {
        for (int dr = -1; dr <= 1 && !dark; ++dr) {
          for (int dc = -1; dc <= 1 && !dark; ++dc) {
            const int rr = r + dr, cc = c + dc;
            dark = rr >= 0 && cc >= 0 && rr < out.rows && cc < out.columns &&
                   m.at(rr / kSub, cc / kSub) != 0;
          }
        }
      }
      out.cells[static_cast<std::size_t>(r) * out.columns + c] = dark ? 1 : 0;
    }
  }
  return out;
}

struct RenderCase {
  const char* name;
  int rows;
  int columns;
  double moduleSize;
  double angle;
  double perspective;  // how far one corner is pulled in, as a fraction of the side
  double bend;
  bool invert;
  bool mirror;
  double blur;
  double noise;
  double perturb;  // corner error of the given quadrilateral, in modules
  int quadStart;   // which true corner the quadrilateral lists first
  bool quadReversed;
  Print print = Print::Solid;
};

std::string TextFor(int rows, int columns) {
  const int capacity = testkit::SymbolDataCodewords(rows, columns);
  std::string text;
  for (int i = 0; text.size() + 1 < static_cast<std::size_t>(capacity); ++i) {
    text.push_back(static_cast<char>('A' + (i * 7) % 26));
  }
  return text;
}

bool Render(const RenderCase& c, const std::string& text, testkit::Scene* scene) {
  testkit::Modules symbol;
  if (!testkit::EncodeText(text, testkit::Scheme::Ascii, &symbol, c.rows, c.columns)) {
    return false;
  }
  testkit::SceneParams p;
  p.moduleSize = c.moduleSize;
  p.angleDegrees = c.angle;
  p.quietZone = 3.0;
  if (c.print != Print::Solid) {
    symbol = Printed(symbol, c.print);
    p.moduleSize /= kSub;
    p.quietZone *= kSub;
  }
  p.bendDegrees = c.bend;
  p.invert = c.invert;
  p.mirror = c.mirror;
  p.blurSigma = c.blur;
  p.noiseSigma = c.noise;
  p.seed = 7;
  if (c.perspective > 0.0) {
    const double w = c.columns * c.moduleSize, h = c.rows * c.moduleSize;
    const double m = 4.0 * c.moduleSize;
    p.useCorners = true;
    p.width = static_cast<int>(w + 2 * m);
    p.height = static_cast<int>(h + 2 * m);
    p.corners = {PointF{m, m}, PointF{m + w, m + c.perspective * h},
                 PointF{m + w * (1.0 - 0.5 * c.perspective), m + h * (1.0 - c.perspective)},
                 PointF{m, m + h}};
  }
  std::string error;
  return testkit::RenderScene(symbol, p, scene, &error);
}

QuadF QuadFrom(const RenderCase& c, const testkit::Scene& scene) {
  QuadF q;
  for (int i = 0; i < 4; ++i) {
    const int k = c.quadReversed ? (c.quadStart + 4 - i) % 4 : (c.quadStart + i) % 4;
    // Each corner pushed its own way: outwards, inwards and along the sides.
    const double angle = 1.3 + 2.1 * k;
    q.x[i] = scene.corners[k].x + c.perturb * c.moduleSize * std::cos(angle);
    q.y[i] = scene.corners[k].y + c.perturb * c.moduleSize * std::sin(angle);
  }
  return q;
}

GrayView ViewOf(testkit::Scene& scene) {
  return GrayView{scene.image.pixels.data(), scene.image.width, scene.image.height,
                  scene.image.width};
}

class RenderedQuads : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderedQuads, ReadsTextSizeAndOrientation) {
  const RenderCase& c = GetParam();
  const std::string text = TextFor(c.rows, c.columns);
  testkit::Scene scene;
  ASSERT_TRUE(Render(c, text, &scene));
  GrayView view = ViewOf(scene);
  ContourSymbol symbol{};
  ASSERT_EQ(ReadQuad(view, QuadFrom(c, scene), c.invert, &symbol), OK);
  EXPECT_EQ(std::string(symbol.text, symbol.length), text);
  EXPECT_EQ(symbol.rows, c.rows);
  EXPECT_EQ(symbol.columns, c.columns);
  EXPECT_EQ(symbol.mirrored, c.mirror);
  EXPECT_EQ(symbol.inverted, c.invert);
  // Clockwise on screen from the L.
  const int front[4] = {testkit::CORNER_BOTTOM_LEFT, testkit::CORNER_TOP_LEFT,
                        testkit::CORNER_TOP_RIGHT, testkit::CORNER_BOTTOM_RIGHT};
  const int back[4] = {testkit::CORNER_BOTTOM_LEFT, testkit::CORNER_BOTTOM_RIGHT,
                       testkit::CORNER_TOP_RIGHT, testkit::CORNER_TOP_LEFT};
  for (int i = 0; i < 4; ++i) {
    const PointF truth = scene.corners[c.mirror ? back[i] : front[i]];
    EXPECT_NEAR(symbol.cornerX[i], truth.x, 0.5 * c.moduleSize + 0.5) << "corner " << i;
    EXPECT_NEAR(symbol.cornerY[i], truth.y, 0.5 * c.moduleSize + 0.5) << "corner " << i;
  }
  DmFree(symbol.text);
  DmFree(symbol.modules);
}

// name, rows, columns, module, angle, perspective, bend, invert, mirror, blur, noise, perturb,
// quad start, reversed
const RenderCase kRenderCases[] = {
    {"Square10Upright", 10, 10, 4.0, 0.0, 0.0, 0.0, false, false, 0.0, 0.0, 0.0, 0, false},
    {"Square24Rotated", 24, 24, 4.0, 33.0, 0.0, 0.0, false, false, 0.5, 2.0, 0.0, 1, false},
    {"Square16TenPixel", 16, 16, 10.0, 200.0, 0.0, 0.0, false, false, 1.0, 3.0, 0.0, 2, true},
    {"Square20TwoPixel", 20, 20, 2.0, 10.0, 0.0, 0.0, false, false, 0.4, 2.0, 0.0, 3, false},
    {"Square14OnePointFive", 14, 14, 1.5, 0.0, 0.0, 0.0, false, false, 0.0, 0.0, 0.0, 0, true},
    {"Rect8x18", 8, 18, 4.0, 75.0, 0.0, 0.0, false, false, 0.5, 2.0, 0.0, 1, true},
    {"Rect16x48Regions", 16, 48, 3.0, -20.0, 0.0, 0.0, false, false, 0.5, 2.0, 0.0, 0, false},
    {"Square32Regions", 32, 32, 3.0, 15.0, 0.0, 0.0, false, false, 0.5, 2.0, 0.0, 2, false},
    {"Square64Regions", 64, 64, 2.5, 120.0, 0.0, 0.0, false, false, 0.5, 2.0, 0.0, 1, false},
    {"Perspective", 22, 22, 5.0, 0.0, 0.15, 0.0, false, false, 0.5, 2.0, 0.0, 0, false},
    {"Inverted", 18, 18, 4.0, 50.0, 0.0, 0.0, true, false, 0.5, 2.0, 0.0, 0, false},
    {"Mirrored", 18, 18, 4.0, -50.0, 0.0, 0.0, false, true, 0.5, 2.0, 0.0, 3, true},
    {"MirroredRect", 12, 26, 4.0, 160.0, 0.0, 0.0, false, true, 0.5, 2.0, 0.0, 2, false},
    {"CornersOffHalf", 20, 20, 4.0, 25.0, 0.0, 0.0, false, false, 0.5, 2.0, 0.5, 0, false},
    {"CornersOffOne", 24, 24, 5.0, -15.0, 0.0, 0.0, false, false, 0.5, 2.0, 1.0, 1, false},
    {"Bent", 26, 26, 5.0, 5.0, 0.0, 60.0, false, false, 0.5, 2.0, 0.0, 0, false},
    {"Square144TwoPixel", 144, 144, 2.0, 17.0, 0.0, 0.0, false, false, 0.5, 2.0, 0.0, 0, false},
    // Modules of under two pixels blurred by most of a pixel: each level is mostly its
    // neighbours'.
    {"TinyBlurred", 26, 26, 1.7, 23.0, 0.0, 0.0, false, false, 0.75, 3.0, 0.3, 0, false},
    {"TinyBlurredRect", 16, 48, 1.8, -61.0, 0.0, 0.0, false, false, 0.8, 3.0, 0.3, 2, true},
    {"Square10OnePointFiveTilted", 10, 10, 1.5, 37.0, 0.0, 0.0, false, false, 0.4, 2.0, 0.0, 0,
     false},
    {"RectPerspectiveOff", 16, 36, 2.0, 37.0, 0.1, 0.0, false, false, 0.4, 2.0, 0.5, 0, false},
    {"PerspectiveOffOne", 32, 32, 4.0, 7.0, 0.2, 0.0, false, false, 0.5, 2.0, 1.0, 0, false},
    {"InvertedMirroredSmall", 12, 12, 1.5, 45.0, 0.0, 0.0, true, true, 0.5, 4.0, 0.5, 0, false},
    {"BentNoisyOff", 26, 26, 2.0, 45.0, 0.0, 40.0, false, false, 0.7, 6.0, 1.0, 0, false},
    {"BentRegions", 40, 40, 4.0, 7.0, 0.0, 60.0, false, false, 0.5, 2.0, 0.5, 2, true},
    {"BentLarge", 88, 88, 3.0, 7.0, 0.0, 30.0, false, false, 0.5, 2.0, 0.5, 1, false},
    // Bent so far that the straight map of the true outline misses most modules.
    {"BentLargeSixty", 88, 88, 4.0, 7.0, 0.0, 60.0, false, false, 0.5, 2.0, 0.0, 0, false},
    {"BentRegionsNinety", 40, 40, 4.0, 7.0, 0.0, 90.0, false, false, 0.5, 2.0, 0.0, 0, false},
    {"Mirrored120Noisy", 120, 120, 3.0, 45.0, 0.0, 0.0, false, true, 0.7, 6.0, 1.0, 0, false},
    // Outlines a module off a fine square, and a wide DMRE size, among the sizes that share
    // their proportions or nearly.
    {"Square104OffOne", 104, 104, 3.0, -30.0, 0.0, 0.0, false, false, 0.7, 6.0, 1.0, 2, false},
    {"Dmre26x64OffOne", 26, 64, 3.0, 70.0, 0.0, 0.0, false, false, 0.7, 6.0, 1.0, 1, true},
    {"DotsTwoPixel", 22, 22, 2.0, 20.0, 0.0, 0.0, false, false, 0.4, 2.0, 0.5, 0, false,
     Print::Dots},
    {"DotsBent", 32, 32, 4.0, -30.0, 0.0, 45.0, false, false, 0.8, 3.0, 0.5, 3, false, Print::Dots},
    {"GrownInk", 24, 24, 3.0, 60.0, 0.05, 0.0, false, false, 0.5, 2.0, 0.5, 1, false, Print::Grown},
    {"GrownInkInverted", 16, 48, 4.0, 100.0, 0.0, 30.0, true, false, 0.5, 2.0, 0.5, 0, true,
     Print::Grown},
};

// A bent symbol given the corners where lines through its bowed sides cross, 2.5 modules out
// along its diagonals: the search sees its fixed patterns but cannot pull such corners in, and
// reads it from the extremes of its ink.
TEST(ReadQuad, BowedOutlinesReadFromCornersOutside) {
  struct Case {
    int size;
    double bend;  // degrees of arc
    double axis;  // degrees from the columns
    double angle;
  };
  for (const Case c :
       {Case{64, 75.0, 0.0, 8.0}, Case{80, 60.0, 90.0, -12.0}, Case{104, 45.0, 90.0, 20.0}}) {
    const std::string text = TextFor(c.size, c.size);
    testkit::Modules symbol;
    ASSERT_TRUE(testkit::EncodeText(text, testkit::Scheme::Ascii, &symbol, c.size, c.size));
    testkit::SceneParams p;
    p.moduleSize = 3.5;
    p.angleDegrees = c.angle;
    p.bendDegrees = c.bend;
    p.bendAxisDegrees = c.axis;
    p.quietZone = 4.0;
    p.blurSigma = 0.6;
    p.noiseSigma = 3.0;
    testkit::Scene scene;
    std::string error;
    ASSERT_TRUE(testkit::RenderScene(symbol, p, &scene, &error)) << error;
    double cx = 0.0, cy = 0.0;
    for (const PointF& q : scene.corners) {
      cx += q.x / 4;
      cy += q.y / 4;
    }
    QuadF quad;
    for (int i = 0; i < 4; ++i) {
      const double dx = scene.corners[i].x - cx, dy = scene.corners[i].y - cy;
      const double len = std::hypot(dx, dy);
      quad.x[i] = scene.corners[i].x + 2.5 * p.moduleSize * dx / len;
      quad.y[i] = scene.corners[i].y + 2.5 * p.moduleSize * dy / len;
    }
    GrayView view = ViewOf(scene);
    ContourSymbol read{};
    ASSERT_EQ(ReadQuad(view, quad, false, &read), OK)
        << c.size << " x " << c.size << ", " << c.bend << " degrees about an axis at " << c.axis;
    EXPECT_EQ(std::string(read.text, read.length), text);
    DmFree(read.text);
    DmFree(read.modules);
  }
}

// A cylinder whose axis lies across the symbol's frame, as a label turned on a bottle, moves the
// columns differently on every row, which the followed grid cannot know from the borders; none
// of these reads on it, from the true corners, and each reads on the grid refined from the data.
TEST(ReadQuad, ReadsDiagonalBendsOnTheRefinedGrid) {
  struct Case {
    int size;
    double bend;  // degrees of arc
    double axis;  // degrees from the columns
  };
  for (const Case c :
       {Case{32, 90.0, 30.0}, Case{48, 60.0, 45.0}, Case{64, 60.0, 30.0}, Case{104, 45.0, 45.0}}) {
    const std::string text = TextFor(c.size, c.size);
    testkit::Modules symbol;
    ASSERT_TRUE(testkit::EncodeText(text, testkit::Scheme::Ascii, &symbol, c.size, c.size));
    testkit::SceneParams p;
    p.moduleSize = 3.5;
    p.angleDegrees = 10.0;
    p.bendDegrees = c.bend;
    p.bendAxisDegrees = c.axis;
    p.quietZone = 4.0;
    p.blurSigma = 0.6;
    p.noiseSigma = 3.0;
    testkit::Scene scene;
    std::string error;
    ASSERT_TRUE(testkit::RenderScene(symbol, p, &scene, &error)) << error;
    QuadF quad;
    for (int i = 0; i < 4; ++i) {
      quad.x[i] = scene.corners[i].x;
      quad.y[i] = scene.corners[i].y;
    }
    ContourSymbol read{};
    ASSERT_EQ(ReadQuad(ViewOf(scene), quad, false, &read), OK)
        << c.size << " x " << c.size << ", " << c.bend << " degrees about an axis at " << c.axis;
    EXPECT_EQ(std::string(read.text, read.length), text);
    EXPECT_EQ(read.rows, c.size);
    DmFree(read.text);
    DmFree(read.modules);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderedQuads, ::testing::ValuesIn(kRenderCases),
                         [](const ::testing::TestParamInfo<RenderCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace dm

namespace dm {
namespace {

// Scenes drawn with random geometry and degradations, as a camera meets them: most read, and
// none reads as anything but its own text.
TEST(ReadQuad, RandomScenesReadRightOrNotAtAll) {
  testkit::Rng rng(5);
  const auto sizes = testkit::AllSymbolSizes();
  int read = 0, wrong = 0, total = 0;
  while (total < 60) {
    const auto [rows, columns] = sizes[rng.Below(static_cast<int>(sizes.size()))];
    RenderCase c{"random",
                 rows,
                 columns,
                 rng.Uniform(1.8, 5.0),
                 rng.Uniform(0, 360),
                 rng.Uniform(0, 0.12),
                 rng.Chance(0.5) ? rng.Uniform(0, 35) : 0.0,
                 rng.Chance(0.3),
                 rng.Chance(0.3),
                 rng.Uniform(0, 0.6),
                 rng.Uniform(0, 5),
                 rng.Uniform(0, 1.0),
                 rng.Below(4),
                 rng.Chance(0.5)};
    if (c.moduleSize * rows * c.moduleSize * columns > 300.0 * 300.0) {
      continue;
    }
    const std::string text = TextFor(c.rows, c.columns);
    testkit::Scene scene;
    ASSERT_TRUE(Render(c, text, &scene));
    ++total;
    GrayView view = ViewOf(scene);
    ContourSymbol symbol{};
    if (ReadQuad(view, QuadFrom(c, scene), c.invert, &symbol) == OK) {
      if (std::string(symbol.text, symbol.length) == text) {
        ++read;
      } else {
        ++wrong;
      }
      DmFree(symbol.text);
      DmFree(symbol.modules);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(read, 54) << "of " << total;
}

// Long narrow DMRE symbols under a slight perspective, given their true outline: a corner that
// settles a quarter module across a short side slants the whole length, which must not cost
// the reading.
TEST(ReadQuad, ReadsLongNarrowSymbolsFromTheirOutline) {
  for (const char* name : {"dmre-19", "dmre-22", "dmre-25"}) {
    testkit::SceneCase sc;
    testkit::Scene scene;
    std::string error;
    ASSERT_TRUE(testkit::SceneCaseByName(name, &sc, &error)) << error;
    ASSERT_TRUE(testkit::RenderSceneCase(sc, &scene, &error)) << error;
    QuadF quad;
    for (int i = 0; i < 4; ++i) {
      quad.x[i] = scene.corners[i].x;
      quad.y[i] = scene.corners[i].y;
    }
    ContourSymbol symbol{};
    ASSERT_EQ(ReadQuad(ViewOf(scene), quad, sc.params.invert, &symbol), OK) << name;
    EXPECT_EQ(std::vector<std::uint8_t>(symbol.text, symbol.text + symbol.length), sc.expected)
        << name;
    EXPECT_EQ(symbol.rows * 1000 + symbol.columns, sc.rows * 1000 + sc.columns) << name;
    DmFree(symbol.text);
    DmFree(symbol.modules);
  }
}

GrayView ImageView(std::vector<std::uint8_t>* pixels, int width, int height) {
  return GrayView{pixels->data(), width, height, width};
}

QuadF Square(double x0, double y0, double side) {
  return QuadF{{x0, x0 + side, x0 + side, x0}, {y0, y0, y0 + side, y0 + side}};
}

// What holds no readable symbol gives ERR_NOT_FOUND: paper, noise, a checkerboard (clock
// tracks all round but no finder), a symbol read with the other polarity, one damaged beyond
// correction, and quadrilaterals no symbol can have.
TEST(ReadQuad, FindsNothingWhereNoSymbolReads) {
  const int size = 200;
  std::vector<std::uint8_t> paper(size * size, 220);
  std::vector<std::uint8_t> noise(size * size);
  testkit::Rng rng(3);
  for (auto& p : noise) {
    p = static_cast<std::uint8_t>(rng.Below(256));
  }
  std::vector<std::uint8_t> checks(size * size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      checks[y * size + x] = ((x / 4) + (y / 4)) % 2 ? 230 : 20;
    }
  }
  const QuadF quad = Square(20.0, 20.0, 160.0);
  for (auto* image : {&paper, &noise, &checks}) {
    for (bool lightOnDark : {false, true}) {
      ContourSymbol symbol{};
      EXPECT_EQ(ReadQuad(ImageView(image, size, size), quad, lightOnDark, &symbol), ERR_NOT_FOUND);
    }
  }

  const RenderCase plain{"plain", 20,    20,  4.0, 10.0, 0.0, 0.0,
                         false,   false, 0.5, 2.0, 0.0,  0,   false};
  testkit::Scene scene;
  ASSERT_TRUE(Render(plain, TextFor(20, 20), &scene));
  ContourSymbol symbol{};
  EXPECT_EQ(ReadQuad(ViewOf(scene), QuadFrom(plain, scene), true, &symbol), ERR_NOT_FOUND);

  // 20 x 20 corrects 9 of its 36 codewords.
  testkit::Modules damaged;
  ASSERT_TRUE(testkit::EncodeText(TextFor(20, 20), testkit::Scheme::Ascii, &damaged, 20, 20));
  ASSERT_TRUE(testkit::CorruptCodewords(&damaged, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}));
  testkit::SceneParams p;
  p.moduleSize = 4.0;
  p.quietZone = 3.0;
  testkit::Scene broken;
  ASSERT_TRUE(testkit::RenderScene(damaged, p, &broken));
  EXPECT_EQ(ReadQuad(ViewOf(broken), QuadFrom(plain, broken), false, &symbol), ERR_NOT_FOUND);

  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const QuadF unusable[] = {
      Square(50.0, 50.0, 6.0),                         // under a pixel a module
      QuadF{{20, 100, 180, 60}, {20, 20, 20, 20}},     // all on one line
      QuadF{{20, 180, 20, 180}, {20, 180, 180, 20}},   // crossed sides
      QuadF{{20, 180, 180, nan}, {20, 20, 180, 180}},  // not a number
      QuadF{{20, 180, inf, 20}, {20, 20, 180, 180}},   // infinite
      QuadF{{-1e300, 1e300, 1e300, -1e300}, {-1e300, -1e300, 1e300, 1e300}},
      QuadF{{20, 180, 180, 20}, {20, 20, 24, 24}},  // a sliver
  };
  for (const QuadF& q : unusable) {
    EXPECT_EQ(ReadQuad(ViewOf(scene), q, false, &symbol), ERR_NOT_FOUND);
  }
  GrayView empty{nullptr, 0, 0, 0};
  EXPECT_EQ(ReadQuad(empty, quad, false, &symbol), ERR_NOT_FOUND);
  EXPECT_EQ(ReadQuad(ViewOf(scene), QuadFrom(plain, scene), false, nullptr), ERR_NOT_FOUND);
}

// A symbol whose fixed patterns are perfect but whose data is beyond repair: both near-certain
// views of its outline (front and mirrored) fail to decode, and the read gives up there instead
// of trying every other size and orientation, at a small part of the full search's work (about
// 90,000 and 130,000 grey samples here against 740,000 and 2.5 million).
TEST(ReadQuad, GivesUpOnAPerfectOutlineThatDoesNotDecode) {
  struct Case {
    int side;
    double module;
    std::int64_t maxWork;
  } cases[] = {{20, 4.0, 300000}, {24, 6.0, 400000}};
  for (const Case& c : cases) {
    testkit::Modules damaged;
    ASSERT_TRUE(testkit::EncodeText(TextFor(c.side, c.side), testkit::Scheme::Ascii, &damaged,
                                    c.side, c.side));
    std::vector<int> positions;
    for (int i = 0; i < testkit::SymbolTotalCodewords(c.side, c.side); i += 2) {
      positions.push_back(i);
    }
    ASSERT_TRUE(testkit::CorruptCodewords(&damaged, positions));
    testkit::SceneParams p;
    p.moduleSize = c.module;
    p.quietZone = 3.0;
    testkit::Scene broken;
    ASSERT_TRUE(testkit::RenderScene(damaged, p, &broken));
    const RenderCase plain{"plain", c.side, c.side, c.module, 0.0, 0.0, 0.0,
                           false,   false,  0.5,    2.0,      0.0, 0,   false};
    ContourSymbol symbol{};
    std::int64_t work = 0;
    EXPECT_EQ(
        ReadQuadCounted(ViewOf(broken), QuadFrom(plain, broken), false, &symbol, &work, INT64_MAX),
        ERR_NOT_FOUND)
        << c.side;
    EXPECT_GT(work, 0) << c.side;
    EXPECT_LT(work, c.maxWork) << c.side;
    // The size it gave up on goes to the caller, which takes several such outlines for an image
    // of imitations.
    EXPECT_EQ(symbol.rows, c.side);
    EXPECT_EQ(symbol.columns, c.side);
    EXPECT_EQ(symbol.text, nullptr);
    EXPECT_EQ(symbol.modules, nullptr);
  }
}

// Solid squares on a grid twice their side: each shows a finder's L along two sides and half
// the clock tracks, enough to be judged on followed grids, but the first follow of each size
// reads the patterns far worse than the straight grid did (the tracks it walks run into the
// neighbours), and the other orientations of that size are not followed. The stage's first eight
// quadrilaterals cost about 400,000 and 480,000 grey samples here, against 1.6 and 2 million with
// every orientation followed.
TEST(ReadQuad, SquaresOnAGridAreNotFollowedInEveryOrientation) {
  for (const int side : {24, 40}) {
    testkit::GreyImage image;
    image.width = 10 * side;
    image.height = 10 * side;
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 230);
    for (int y = side; y + side < image.height; y += 2 * side) {
      for (int x = side; x + side < image.width; x += 2 * side) {
        for (int v = y; v < y + side; ++v) {
          std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(v) * image.width + x, side,
                      std::uint8_t{20});
        }
      }
    }
    const GrayView view{image.pixels.data(), image.width, image.height, image.width};
    ContourQuad quads[8];
    int count = 0;
    ASSERT_EQ(FindContourQuads(view, 8, quads, &count), OK);
    ASSERT_GT(count, 0);
    std::int64_t work = 0;
    for (int i = 0; i < count; ++i) {
      ContourSymbol symbol{};
      EXPECT_EQ(
          ReadQuadCounted(view, quads[i].quad, quads[i].lightOnDark, &symbol, &work, INT64_MAX),
          ERR_NOT_FOUND)
          << side;
    }
    EXPECT_GT(work, 0) << side;
    EXPECT_LT(work, 800000) << side;
  }
}

// A read given a limit of work gives up once it has spent that much, even on a symbol it would
// read; the caller's running total goes in and comes out grown.
TEST(ReadQuad, GivesUpWhereItsWorkReachesTheLimit) {
  const RenderCase plain{"plain", 20,    20,  4.0, 10.0, 0.0, 0.0,
                         false,   false, 0.5, 2.0, 0.0,  0,   false};
  testkit::Scene scene;
  ASSERT_TRUE(Render(plain, TextFor(20, 20), &scene));
  ContourSymbol symbol{};
  std::int64_t full = 0;
  ASSERT_EQ(
      ReadQuadCounted(ViewOf(scene), QuadFrom(plain, scene), false, &symbol, &full, INT64_MAX), OK);
  DmFree(symbol.text);
  DmFree(symbol.modules);
  ASSERT_GT(full, 0);
  std::int64_t work = 1000;
  EXPECT_EQ(ReadQuadCounted(ViewOf(scene), QuadFrom(plain, scene), false, &symbol, &work, 1000),
            ERR_NOT_FOUND);
  EXPECT_GT(work, 1000);
  EXPECT_LT(work - 1000, full);
}

// Every allocation of a read made to fail in turn: the first (the scratch) gives
// ERR_NO_MEMORY, later ones at worst cost a decode attempt; nothing leaks and nothing reads
// wrong.
TEST(ReadQuad, AllocationFailuresLeakNothing) {
  const RenderCase c{"alloc", 32, 32, 4.0, 20.0, 0.0, 0.0, false, false, 0.5, 2.0, 0.3, 1, false};
  const std::string text = TextFor(c.rows, c.columns);
  testkit::Scene scene;
  ASSERT_TRUE(Render(c, text, &scene));
  const QuadF quad = QuadFrom(c, scene);
  DmAllocResetStats();
  ContourSymbol symbol{};
  ASSERT_EQ(ReadQuad(ViewOf(scene), quad, false, &symbol), OK);
  DmFree(symbol.text);
  DmFree(symbol.modules);
  const long long allocations = DmAllocStats().allocations;
  ASSERT_GT(allocations, 0);
  for (long long k = 1; k <= allocations; ++k) {
    DmAllocResetStats();
    DmAllocFailAt(k);
    ContourSymbol attempt{};
    const int status = ReadQuad(ViewOf(scene), quad, false, &attempt);
    DmAllocFailAt(0);
    if (k == 1) {
      EXPECT_EQ(status, ERR_NO_MEMORY);
    }
    if (status == OK) {
      EXPECT_EQ(std::string(attempt.text, attempt.length), text);
      DmFree(attempt.text);
      DmFree(attempt.modules);
    } else {
      EXPECT_TRUE(status == ERR_NO_MEMORY || status == ERR_NOT_FOUND) << status;
    }
    EXPECT_EQ(DmAllocStats().live, 0) << "failing allocation " << k;
  }
}

}  // namespace
}  // namespace dm
