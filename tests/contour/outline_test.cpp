// A symbol that is the whole image: the image's outline as a candidate (found only where a
// finder runs along it, unless the caller says the image is the symbol), and quadrilaterals at
// the image's edge read on a margin of their ground.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "contour/contour.h"
#include "contour/contour_steps.h"
#include "foundation/alloc.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"
#include "tests/contour/contour_fixtures.h"

namespace dm::contourtest {
namespace {

struct FillCase {
  const char* name;
  int rows;
  int columns;
  double moduleSize;
  double marginPixels;  // paper (or dark ground) around the symbol
  bool invert;
};

const FillCase kFillCases[] = {
    {"10x10 at 1 px, 1 px margin", 10, 10, 1.0, 1.0, false},
    {"12x26 at 2 px, no margin", 12, 26, 2.0, 0.0, false},
    {"18x18 at 4 px, no margin", 18, 18, 4.0, 0.0, false},
    {"14x14 at 3 px, 1 px margin", 14, 14, 3.0, 1.0, false},
    {"inverted 16x16 at 3 px, no margin", 16, 16, 3.0, 0.0, true},
    {"inverted 12x36 at 2.5 px, 1 px margin", 12, 36, 2.5, 1.0, true},
};

testkit::Scene Filling(const FillCase& c, const std::string& text) {
  testkit::Modules m;
  EXPECT_TRUE(testkit::EncodeText(text, testkit::Scheme::Ascii, &m, c.rows, c.columns)) << c.name;
  testkit::SceneParams p;
  p.moduleSize = c.moduleSize;
  p.quietZone = c.marginPixels / c.moduleSize;
  p.invert = c.invert;
  testkit::Scene scene;
  EXPECT_TRUE(testkit::RenderScene(m, p, &scene)) << c.name;
  return scene;
}

std::vector<uint8> MapOf(testkit::GreyImage& image) {
  std::vector<uint8> map(static_cast<std::size_t>(image.width) * image.height);
  bool any = false;
  EXPECT_EQ(BinarizeForContours(ViewOf(image), map.data(), &any), OK);
  EXPECT_TRUE(any);
  return map;
}

TEST(ContourOutline, TheSymbolFillingTheImageIsItsOutline) {
  for (const FillCase& c : kFillCases) {
    testkit::Scene scene = Filling(c, "1234");
    const std::vector<uint8> map = MapOf(scene.image);
    ContourQuad quads[4];
    const int n =
        ImageOutlineQuads(map.data(), scene.image.width, scene.image.height, false, quads);
    // Only the symbol's own polarity shows a finder along the outline: the other sees the clock
    // tracks' gaps along the finder, or its ground all round.
    ASSERT_GE(n, 1) << c.name;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(quads[i].lightOnDark, c.invert) << c.name;
    }
    // The first is the ink's own rectangle, within a pixel of the symbol's corners.
    EXPECT_LE(CornerError(quads[0].quad, scene.corners), 1.0) << c.name;
    EXPECT_EQ(n, c.marginPixels > 0.0 ? 2 : 1) << c.name << ": the border too, where it differs";
  }
}

TEST(ContourOutline, ClutterAndPaperHaveNoOutlineUnlessTheImageIsTheSymbol) {
  testkit::GreyImage image;
  image.width = 160;
  image.height = 120;
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 210);
  testkit::Rng rng(7);
  // Blobs reaching every border, so that the ink spans the whole image.
  for (int k = 0; k < 60; ++k) {
    const int x0 = k < 4 ? (k % 2) * (image.width - 10) : rng.Below(image.width - 10);
    const int y0 = k < 4 ? (k / 2) * (image.height - 10) : rng.Below(image.height - 10);
    for (int y = y0; y < y0 + 10; ++y) {
      for (int x = x0; x < x0 + 3 + (k % 7); ++x) {
        image.pixels[static_cast<std::size_t>(y) * image.width + x] = 30;
      }
    }
  }
  const std::vector<uint8> map = MapOf(image);
  ContourQuad quads[4];
  EXPECT_EQ(ImageOutlineQuads(map.data(), image.width, image.height, false, quads), 0);
  const int n = ImageOutlineQuads(map.data(), image.width, image.height, true, quads);
  ASSERT_GE(n, 2);
  EXPECT_FALSE(quads[0].lightOnDark);
  EXPECT_TRUE(quads[n - 1].lightOnDark);
}

TEST(ContourOutline, ReadsASymbolWithoutQuietZone) {
  for (const FillCase& c : kFillCases) {
    for (const bool hinted : {false, true}) {
      testkit::Scene scene = Filling(c, "5678");
      ContourOptions options;
      options.imageIsSymbol = hinted;
      ContourSymbol symbol{};
      int count = 0;
      ASSERT_EQ(DecodeByContours(ViewOf(scene.image), options, &symbol, &count), OK)
          << c.name << (hinted ? ", hinted" : "");
      ASSERT_EQ(count, 1);
      EXPECT_EQ(std::string(symbol.text, symbol.length), "5678") << c.name;
      EXPECT_EQ(symbol.inverted, c.invert) << c.name;
      // Corners in the image's own coordinates, whatever copy the symbol was read on.
      QuadF found;
      for (int k = 0; k < 4; ++k) {
        found.x[k] = symbol.cornerX[k];
        found.y[k] = symbol.cornerY[k];
      }
      EXPECT_LE(CornerError(found, scene.corners), 1.5) << c.name;
      ReleaseContourSymbols(&symbol, count);
    }
  }
}

// A reader that needs a quiet zone of three pixels of ground around the quadrilateral, as a
// sampler that measures the ground outside the outline would, and reports the quadrilateral when
// it has the symbol's polarity and size.
bool gPolarity = false;
double gSize = 0.0;
int QuietZoneReader(const GrayView& view, const QuadF& quad, bool lightOnDark, ContourSymbol* out) {
  if (lightOnDark != gPolarity) {
    return ERR_NOT_FOUND;
  }
  double x0 = quad.x[0], x1 = quad.x[0], y0 = quad.y[0], y1 = quad.y[0];
  for (int k = 1; k < 4; ++k) {
    x0 = std::min(x0, quad.x[k]);
    x1 = std::max(x1, quad.x[k]);
    y0 = std::min(y0, quad.y[k]);
    y1 = std::max(y1, quad.y[k]);
  }
  if (x0 < 3.0 || y0 < 3.0 || x1 > view.width - 3.0 || y1 > view.height - 3.0 ||
      std::max(x1 - x0, y1 - y0) < gSize - 2.5) {
    return ERR_NOT_FOUND;
  }
  const int ground = view.pixels[static_cast<std::size_t>(y0 - 2) * view.stride +
                                 static_cast<std::size_t>(x0 - 2)];
  if (lightOnDark ? ground > 100 : ground < 150) {
    return ERR_NOT_FOUND;
  }
  out->text = static_cast<char*>(DmAlloc(1));
  if (out->text == nullptr) {
    return ERR_NO_MEMORY;
  }
  out->text[0] = '\0';
  out->length = 0;
  for (int k = 0; k < 4; ++k) {
    out->cornerX[k] = quad.x[k];
    out->cornerY[k] = quad.y[k];
  }
  out->inverted = lightOnDark;
  return OK;
}

TEST(ContourOutline, QuadrilateralsAtTheEdgeAreReadOnAMarginOfTheirGround) {
  for (const FillCase& c : kFillCases) {
    testkit::Scene scene = Filling(c, "1234");
    gPolarity = c.invert;
    gSize = c.moduleSize * std::max(c.rows, c.columns);
    ContourSymbol symbol{};
    int count = 0;
    ASSERT_EQ(DecodeByContoursWith(ViewOf(scene.image), QuietZoneReader, ContourOptions{}, &symbol,
                                   &count),
              OK)
        << c.name;
    EXPECT_EQ(symbol.inverted, c.invert) << c.name;
    QuadF found;
    for (int k = 0; k < 4; ++k) {
      found.x[k] = symbol.cornerX[k];
      found.y[k] = symbol.cornerY[k];
    }
    // Moved back from the margin's copy to the image.
    EXPECT_LE(CornerError(found, scene.corners), 1.5) << c.name;
    ReleaseContourSymbols(&symbol, count);
  }
}

}  // namespace
}  // namespace dm::contourtest
