// The stage as a whole with a reader of the tests' own that knows where the symbols are: several
// symbols in one image, each read once; blank and noisy images; the candidate cap; the budget of
// the reader's work; and failing allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "contour/contour.h"
#include "foundation/alloc.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"
#include "testkit/sceneset.h"
#include "tests/contour/contour_fixtures.h"

namespace dm::contourtest {
namespace {

struct Known {
  std::array<testkit::PointF, 4> corners;
  double moduleSize;
  bool lightOnDark;
  std::string text;
};

// What the test reader knows, and how often it was asked.
std::vector<Known> gKnown;
int gCalls = 0;
std::vector<std::string> gRead;

int KnowingReader(const GrayView&, const QuadF& quad, bool lightOnDark, ContourSymbol* out) {
  ++gCalls;
  for (const Known& k : gKnown) {
    if (k.lightOnDark != lightOnDark || CornerError(quad, k.corners) > k.moduleSize) {
      continue;
    }
    auto* text = static_cast<char*>(DmAlloc(k.text.size() + 1));
    if (text == nullptr) {
      return ERR_NO_MEMORY;
    }
    std::memcpy(text, k.text.c_str(), k.text.size() + 1);
    out->text = text;
    out->length = static_cast<std::uint32_t>(k.text.size());
    for (int i = 0; i < 4; ++i) {
      out->cornerX[i] = k.corners[i].x;
      out->cornerY[i] = k.corners[i].y;
    }
    out->inverted = lightOnDark;
    gRead.push_back(k.text);
    return OK;
  }
  return ERR_NOT_FOUND;
}

// Two symbols side by side: dark modules on light paper, and a rectangle of light modules on a
// dark ground, with the truth for the reader.
testkit::GreyImage TwoSymbols() {
  gKnown.clear();
  testkit::GreyImage image;
  image.width = 0;
  image.height = 0;
  std::vector<testkit::Scene> scenes;
  for (int s = 0; s < 2; ++s) {
    testkit::Modules m;
    testkit::EncodeText(s == 0 ? "left square" : "right rectangle", testkit::Scheme::Ascii, &m,
                        s == 0 ? 22 : 16, s == 0 ? 22 : 48);
    testkit::SceneParams p;
    p.moduleSize = s == 0 ? 4.0 : 3.0;
    p.angleDegrees = s == 0 ? 15.0 : -70.0;
    p.invert = s == 1;
    p.blurSigma = 0.5;
    p.noiseSigma = 2.0;
    testkit::Scene scene;
    EXPECT_TRUE(testkit::RenderScene(m, p, &scene));
    gKnown.push_back(Known{scene.corners, p.moduleSize, p.invert, s == 0 ? "A" : "B"});
    scenes.push_back(scene);
  }
  image.width = scenes[0].image.width + scenes[1].image.width + 20;
  image.height = std::max(scenes[0].image.height, scenes[1].image.height);
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 200);
  int left = 0;
  for (int s = 0; s < 2; ++s) {
    const testkit::GreyImage& part = scenes[s].image;
    for (int y = 0; y < part.height; ++y) {
      for (int x = 0; x < part.width; ++x) {
        image.pixels[static_cast<std::size_t>(y) * image.width + left + x] = part.at(x, y);
      }
    }
    for (testkit::PointF& c : gKnown[s].corners) {
      c.x += left;
    }
    left += part.width + 20;
  }
  return image;
}

int RunStage(testkit::GreyImage& image, int maxSymbols, std::vector<std::string>* texts) {
  gCalls = 0;
  gRead.clear();
  std::vector<ContourSymbol> symbols(static_cast<std::size_t>(maxSymbols));
  int count = -1;
  const int status =
      DecodeByContoursWith(ViewOf(image), KnowingReader, maxSymbols, symbols.data(), &count);
  texts->clear();
  for (int i = 0; i < count; ++i) {
    texts->emplace_back(symbols[i].text, symbols[i].length);
  }
  ReleaseContourSymbols(symbols.data(), count);
  return status;
}

TEST(ContourStage, EverySymbolOfAnImageOnceEach) {
  testkit::GreyImage image = TwoSymbols();
  std::vector<std::string> texts;
  ASSERT_EQ(RunStage(image, 4, &texts), OK);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"A", "B"}));
  // The symbol's other outlines (on the dilated maps) are not read a second time.
  EXPECT_EQ(gRead.size(), 2u);
  ASSERT_EQ(RunStage(image, 1, &texts), OK);
  EXPECT_EQ(texts.size(), 1u);
}

TEST(ContourStage, NothingToReadStaysWithinTheCap) {
  gKnown.clear();
  struct Case {
    const char* name;
    int width, height;
    double noise;
    bool blobs;
  } cases[] = {
      {"blank", 300, 200, 0.0, false},
      {"noise", 512, 512, 40.0, false},
      {"blobs and strokes", 640, 480, 3.0, true},
  };
  for (const Case& c : cases) {
    testkit::GreyImage image;
    image.width = c.width;
    image.height = c.height;
    image.pixels.assign(static_cast<std::size_t>(c.width) * c.height, 180);
    testkit::Rng rng(3);
    if (c.blobs) {
      for (int k = 0; k < 400; ++k) {
        const int x0 = rng.Below(c.width - 30);
        const int y0 = rng.Below(c.height - 30);
        const int bw = 3 + rng.Below(27);
        const int bh = 3 + rng.Below(27);
        for (int y = y0; y < y0 + bh; ++y) {
          for (int x = x0; x < x0 + bw; ++x) {
            image.pixels[static_cast<std::size_t>(y) * c.width + x] = 40;
          }
        }
      }
    }
    for (std::uint8_t& v : image.pixels) {
      const double n = v + c.noise * rng.Gauss();
      v = static_cast<std::uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
    }
    std::vector<std::string> texts;
    EXPECT_EQ(RunStage(image, 1, &texts), ERR_NOT_FOUND) << c.name;
    EXPECT_LE(gCalls, ContourCandidateCap(c.width, c.height)) << c.name;
    if (c.noise == 0.0 && !c.blobs) {
      EXPECT_EQ(gCalls, 0) << "a blank image has no outline to try";
    }
  }
}

TEST(ContourStage, TheCapGrowsWithTheSymbolsWanted) {
  struct Case {
    int width, height, maxSymbols, cap;
  } cases[] = {
      {1680, 1120, 1, 16 + 1680 * 1120 / 262144},
      {1680, 1120, 2, 64 + 1680 * 1120 / 4096},
      {1680, 1120, 1024, 64 + 1680 * 1120 / 4096},
      {100, 100, 4, 66},
      {0, 10, 4, 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContourCandidateCapFor(c.width, c.height, c.maxSymbols), c.cap)
        << c.width << " x " << c.height << ", " << c.maxSymbols;
  }
}

// A rack of 96 symbols holds more outlines than the cap for one symbol allows: every symbol is
// read only because the cap grows when all are wanted.
TEST(ContourStage, EverySymbolOfARackWhenAllAreWanted) {
  testkit::SceneCase rack;
  std::string error;
  ASSERT_TRUE(testkit::MakeSceneCase("rack", 0, 0, &rack, &error)) << error;
  testkit::Scene scene;
  ASSERT_TRUE(testkit::RenderSceneCase(rack, &scene, &error)) << error;
  gKnown.clear();
  gKnown.push_back(Known{scene.corners, 4.0, false, "0"});
  for (std::size_t i = 0; i < scene.moreCorners.size(); ++i) {
    gKnown.push_back(Known{scene.moreCorners[i], 4.0, false, std::to_string(i + 1)});
  }
  ASSERT_EQ(gKnown.size(), 96u);
  ASSERT_LT(ContourCandidateCap(scene.image.width, scene.image.height), 96);
  std::vector<std::string> texts;
  ASSERT_EQ(RunStage(scene.image, 1024, &texts), OK);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end()) << "a symbol read twice";
  EXPECT_EQ(texts.size(), 96u);
  EXPECT_LE(gCalls, ContourCandidateCapFor(scene.image.width, scene.image.height, 1024));
  ASSERT_EQ(RunStage(scene.image, 1, &texts), OK);
  EXPECT_EQ(texts.size(), 1u);
}

// The stage's reads through `reader`, up to maxSymbols: its status and the texts read, sorted.
std::vector<std::string> ReadTexts(testkit::GreyImage& image, CountedQuadReadFn reader,
                                   int maxSymbols, int* status) {
  std::vector<ContourSymbol> symbols(static_cast<std::size_t>(maxSymbols));
  int count = -1;
  ContourOptions options;
  options.maxSymbols = maxSymbols;
  *status = DecodeByContoursCounted(ViewOf(image), reader, options, symbols.data(), &count);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    texts.emplace_back(symbols[i].text, symbols[i].length);
  }
  ReleaseContourSymbols(symbols.data(), count);
  std::sort(texts.begin(), texts.end());
  return texts;
}

// The test reader with a cost: each read that finds nothing reports rejectCost grey samples, each
// that reads a symbol readCost.
std::int64_t gRejectCost = 0;
std::int64_t gReadCost = 0;

int CostlyReader(const GrayView& view, const QuadF& quad, bool lightOnDark, ContourSymbol* out,
                 std::int64_t* work, std::int64_t) {
  const int status = KnowingReader(view, quad, lightOnDark, out);
  *work += status == OK ? gReadCost : gRejectCost;
  return status;
}

// Many blobs, each a quadrilateral for the reader, and the two symbols beside them.
testkit::GreyImage BlobsAndTwoSymbols() {
  testkit::GreyImage symbols = TwoSymbols();
  testkit::GreyImage image;
  image.width = symbols.width;
  image.height = symbols.height + 300;
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 200);
  std::copy(symbols.pixels.begin(), symbols.pixels.end(), image.pixels.begin());
  testkit::Rng rng(5);
  for (int k = 0; k < 60; ++k) {
    const int x0 = 10 + rng.Below(image.width - 50);
    const int y0 = symbols.height + 10 + rng.Below(250);
    const int side = 14 + rng.Below(20);
    for (int y = y0; y < y0 + side; ++y) {
      for (int x = x0; x < x0 + side; ++x) {
        image.pixels[static_cast<std::size_t>(y) * image.width + x] = 30;
      }
    }
  }
  return image;
}

// The reads stop once the work the reader reports reaches the budget, wherever the symbols lie
// among the quadrilaterals; a symbol read earns the next one the budget's allowance again.
TEST(ContourStage, TheReadsStopAtTheWorkBudget) {
  testkit::GreyImage image = BlobsAndTwoSymbols();
  const std::int64_t budget = ContourReadBudget(image.width, image.height);
  const int cap = ContourCandidateCapFor(image.width, image.height, 4);
  struct Case {
    const char* name;
    bool symbols;  // whether the reader knows the two symbols
    std::int64_t rejectCost, readCost;
    int maxSymbols;
    int calls;  // exactly, or -1 for any within the cap
    std::vector<std::string> texts;
  } cases[] = {
      {"a reject as dear as the budget", false, budget, 0, 1, 1, {}},
      {"three rejects fill the budget", false, (budget + 2) / 3, 0, 1, 3, {}},
      {"cheap rejects leave the symbols read", true, budget / (cap + 1), 0, 4, -1, {"A", "B"}},
      {"each symbol read renews the allowance", true, 0, budget, 4, -1, {"A", "B"}},
  };
  for (const Case& c : cases) {
    if (!c.symbols) {
      gKnown.clear();
    } else {
      image = BlobsAndTwoSymbols();
    }
    gRejectCost = c.rejectCost;
    gReadCost = c.readCost;
    gCalls = 0;
    gRead.clear();
    int status = 0;
    const std::vector<std::string> texts = ReadTexts(image, CostlyReader, c.maxSymbols, &status);
    EXPECT_EQ(status, c.texts.empty() ? ERR_NOT_FOUND : OK) << c.name;
    EXPECT_EQ(texts, c.texts) << c.name;
    if (c.calls >= 0) {
      EXPECT_EQ(gCalls, c.calls) << c.name;
    } else {
      EXPECT_LE(gCalls, cap) << c.name;
    }
  }
  // The test image holds more quadrilaterals than three reads, or the counts above say nothing.
  gKnown.clear();
  gRejectCost = 0;
  gCalls = 0;
  ContourSymbol symbol;
  int count = 0;
  EXPECT_EQ(DecodeByContoursCounted(ViewOf(image), CostlyReader, ContourOptions{}, &symbol, &count),
            ERR_NOT_FOUND);
  EXPECT_GT(gCalls, 3);
}

// The allowance each read was given, with the quadrilateral it was given for.
struct Allowance {
  QuadF quad;
  bool onImage;  // read on the image itself, not on a copy with a margin
  std::int64_t allowance;
  bool lightOnDark;
};
std::vector<Allowance> gAllowances;
const uint8* gImagePixels = nullptr;
std::vector<ContourQuad> gFits;  // the stage's fits of the image, with their scores

// The fit the stage read `quad` from, or null (the image's outline, or a read on a margin).
const ContourQuad* FitOf(const QuadF& quad) {
  for (const ContourQuad& fit : gFits) {
    if (std::memcmp(&fit.quad, &quad, sizeof(QuadF)) == 0) {
      return &fit;
    }
  }
  return nullptr;
}

// Whether a quadrilateral reaches every edge of a side x side image.
bool SpansImage(const QuadF& q, int side) {
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  for (int k = 0; k < 4; ++k) {
    x0 = std::min(x0, q.x[k]);
    x1 = std::max(x1, q.x[k]);
    y0 = std::min(y0, q.y[k]);
    y1 = std::max(y1, q.y[k]);
  }
  return x0 <= 2 && y0 <= 2 && x1 >= side - 2 && y1 >= side - 2;
}

// Knows the symbols as KnowingReader does, and spends all it may on every fit scoring below 4
// and on the image's outline, nothing on the others nor on the reads on a margin.
int SpendingReader(const GrayView& view, const QuadF& quad, bool lightOnDark, ContourSymbol* out,
                   std::int64_t* work, std::int64_t limit) {
  gAllowances.push_back(Allowance{quad, view.pixels == gImagePixels, limit - *work, lightOnDark});
  const int status = KnowingReader(view, quad, lightOnDark, out);
  const ContourQuad* fit = FitOf(quad);
  if (status != OK && view.pixels == gImagePixels && (fit == nullptr || fit->score < 4.0)) {
    *work = limit;
  }
  return status;
}

// Fits the image as the stage does (into gFits), then runs the stage with SpendingReader, which
// records in gAllowances what each read was given.
void SpendOnEveryFit(testkit::GreyImage& image) {
  const int cap = ContourCandidateCapFor(image.width, image.height, 1);
  gFits.assign(static_cast<std::size_t>(cap), ContourQuad{});
  int fitCount = 0;
  ASSERT_EQ(FindContourQuads(ViewOf(image), cap, gFits.data(), &fitCount), OK);
  gFits.resize(static_cast<std::size_t>(fitCount));
  gAllowances.clear();
  gImagePixels = image.pixels.data();
  ContourSymbol symbol{};
  int count = 0;
  EXPECT_EQ(
      DecodeByContoursCounted(ViewOf(image), SpendingReader, ContourOptions{}, &symbol, &count),
      ERR_NOT_FOUND);
}

// A checkerboard's fits look little like a symbol (no finder along two sides, a hull that fills
// its outline poorly): each is given a small part of the budget, however much it would spend,
// and the fits that do look like one the whole of it.
TEST(ContourStage, QuadrilateralsUnlikeASymbolHaveASmallAllowance) {
  gKnown.clear();
  testkit::GreyImage image;
  image.width = 340;
  image.height = 340;
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 200);
  // Four boards apart, a dark and a light fit each.
  for (int y = 20; y < 320; ++y) {
    for (int x = 20; x < 320; ++x) {
      const int u = (x - 20) % 160, v = (y - 20) % 160;
      if (u < 144 && v < 144) {
        image.pixels[static_cast<std::size_t>(y) * image.width + x] =
            (u / 16 + v / 16) % 2 == 0 ? 30 : 210;
      }
    }
  }
  SpendOnEveryFit(image);
  const std::int64_t budget = ContourReadBudget(image.width, image.height);
  int weak = 0, strong = 0;
  for (const Allowance& a : gAllowances) {
    if (!a.onImage) {
      continue;  // the same quadrilateral again on a margin, within what its first read left
    }
    // Not among the fits: the image's outline, which the image is not said to be.
    const ContourQuad* fit = FitOf(a.quad);
    if (a.lightOnDark && SpansImage(a.quad, image.width)) {
      EXPECT_LE(a.allowance, budget / 10) << "the paper";
      continue;
    }
    if (fit == nullptr || fit->score < 4.0) {
      ++weak;
      EXPECT_LE(a.allowance, budget / 10);
    } else if (strong++ == 0 && weak == 0) {
      EXPECT_EQ(a.allowance, budget) << "the first fit, a strong one";
    }
  }
  // Each weak fit spent all it was given; had that been the whole budget, the first of them would
  // have left none for the next.
  EXPECT_GE(weak, 2);
}

// Squares on a ground: the ground is one component reaching every edge, and its fit spans the
// image. Light, it is taken for paper and read with the small allowance; dark, it may be a symbol
// filling the image without a quiet zone, and the first such fit has the whole budget.
TEST(ContourStage, ALightFitSpanningTheImageHasTheSmallAllowance) {
  gKnown.clear();
  const int side = 400;
  for (const bool lightGround : {true, false}) {
    testkit::GreyImage image;
    image.width = side;
    image.height = side;
    image.pixels.assign(static_cast<std::size_t>(side) * side, lightGround ? 230 : 20);
    // A few squares in the middle, so that the ground's fit is among the first.
    for (int y = side / 2 - 72; y < side / 2 + 72; y += 48) {
      for (int x = side / 2 - 72; x < side / 2 + 72; x += 48) {
        for (int v = y; v < y + 24; ++v) {
          std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(v) * side + x, 24,
                      lightGround ? std::uint8_t{20} : std::uint8_t{230});
        }
      }
    }
    SpendOnEveryFit(image);
    const std::int64_t budget = ContourReadBudget(side, side);
    int spanning = 0;
    for (const Allowance& a : gAllowances) {
      const ContourQuad* fit = FitOf(a.quad);
      if (!a.onImage || fit == nullptr || a.lightOnDark != lightGround) {
        continue;
      }
      if (!SpansImage(a.quad, side)) {
        continue;
      }
      ++spanning;
      EXPECT_GE(fit->score, 4.0) << lightGround << ": a fit strong by its score";
      if (lightGround) {
        EXPECT_LE(a.allowance, budget / 10);
      } else if (spanning == 1) {
        EXPECT_GT(a.allowance, budget / 2);
      }
    }
    EXPECT_GE(spanning, 1) << lightGround;
  }
}

// A checkerboard over the whole image is one component reaching every border at full
// resolution (its squares touch at their corners). On a large image that is taken for the
// ground and not walked there (the dilated maps still give its outline); on a small one it may
// be a symbol filling the image, fitted at full resolution too.
TEST(ContourStage, OnALargeImageTheGroundIsNotWalkedAtFullResolution) {
  for (const int side : {400, 640}) {
    testkit::GreyImage image;
    image.width = side;
    image.height = side;
    image.pixels.resize(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        image.pixels[static_cast<std::size_t>(y) * side + x] =
            (x / 16 + y / 16) % 2 == 0 ? 30 : 210;
      }
    }
    std::vector<ContourQuad> fits(64);
    int count = 0;
    ASSERT_EQ(FindContourQuads(ViewOf(image), 64, fits.data(), &count), OK);
    int fullResolution = 0, spanning = 0;
    for (int i = 0; i < count; ++i) {
      double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
      for (int k = 0; k < 4; ++k) {
        x0 = std::min(x0, fits[i].quad.x[k]);
        x1 = std::max(x1, fits[i].quad.x[k]);
        y0 = std::min(y0, fits[i].quad.y[k]);
        y1 = std::max(y1, fits[i].quad.y[k]);
      }
      if (x0 <= 2 && y0 <= 2 && x1 >= side - 2 && y1 >= side - 2) {
        ++spanning;
        fullResolution += fits[i].scale == 1 ? 1 : 0;
      }
    }
    EXPECT_GE(spanning, 1) << side;
    if (side > 512) {
      EXPECT_EQ(fullResolution, 0) << side;
    } else {
      EXPECT_GE(fullResolution, 1) << side;
    }
  }
}

// Knows the symbols as KnowingReader does, and gives up on everything else as on a symbol whose
// fixed patterns are in place and whose data is beyond repair.
std::string gOutcomes;  // of the reads of the image itself (not of a copy with a margin): R or G
int GivingUpReader(const GrayView& view, const QuadF& quad, bool lightOnDark, ContourSymbol* out,
                   std::int64_t*, std::int64_t) {
  const int status = KnowingReader(view, quad, lightOnDark, out);
  if (status == ERR_NOT_FOUND) {
    out->rows = 24;
    out->columns = 24;
  }
  if (view.pixels == gImagePixels) {
    gOutcomes += status == OK ? 'R' : 'G';
  }
  return status;
}

// Reads that give up on perfect outlines whose data does not decode, three since the last symbol
// read, end the stage: the image is tiled with a damaged symbol, or imitates one. A symbol read
// starts the count again.
TEST(ContourStage, ThreeOutlinesGivenUpEndTheReads) {
  for (const bool symbols : {false, true}) {
    testkit::GreyImage image = BlobsAndTwoSymbols();
    if (!symbols) {
      gKnown.clear();
    }
    gOutcomes.clear();
    gImagePixels = image.pixels.data();
    gRead.clear();
    int status = 0;
    const std::vector<std::string> texts = ReadTexts(image, GivingUpReader, 4, &status);
    if (symbols) {
      EXPECT_EQ(status, OK);
      EXPECT_EQ(texts, (std::vector<std::string>{"A", "B"}));
      // Both symbols, the second after fewer than three outlines given up, then three more.
      const std::size_t last = gOutcomes.rfind('R');
      ASSERT_NE(last, std::string::npos);
      EXPECT_EQ(gOutcomes.substr(last + 1), "GGG") << gOutcomes;
      EXPECT_EQ(gOutcomes.find("GGG"), last + 1) << gOutcomes;
    } else {
      EXPECT_EQ(status, ERR_NOT_FOUND);
      EXPECT_EQ(gOutcomes, "GGG");
    }
  }
}

TEST(ContourStage, FailingAllocationsReleaseEverything) {
  testkit::GreyImage image = TwoSymbols();
  std::vector<std::string> clean;
  DmAllocResetStats();
  ASSERT_EQ(RunStage(image, 4, &clean), OK);
  const long long allocations = DmAllocStats().allocations;
  ASSERT_GT(allocations, 3);
  for (const bool persistent : {false, true}) {
    for (long long k = 1; k <= allocations + 1; ++k) {
      const long long live = DmAllocStats().live;
      DmAllocFailAt(k, persistent);
      std::vector<std::string> texts;
      const int status = RunStage(image, 4, &texts);
      DmAllocFailAt(0);
      EXPECT_TRUE(status == OK || status == ERR_NOT_FOUND || status == ERR_NO_MEMORY)
          << "allocation " << k << ": " << status;
      for (const std::string& t : texts) {
        EXPECT_TRUE(t == "A" || t == "B") << "allocation " << k;
      }
      EXPECT_EQ(DmAllocStats().live, live) << "allocation " << k;
    }
  }
}

}  // namespace
}  // namespace dm::contourtest
