#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/geometry.h"
#include "foundation/linewalk.h"
#include "foundation/perspective.h"
#include "tracing/stage.h"
#include "tracing/tracing.h"

namespace dm {
namespace {

struct Image {
  int width;
  int height;
  std::vector<uint8> pixels;
  Image(int w, int h, uint8 fill)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
  uint8& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

TEST(InsetCornersTest, EachCornerMovesTowardsItsOpposite) {
  const Point square[4] = {{0, 0}, {0, 40}, {40, 40}, {40, 0}};
  Point inset[4];
  InsetCorners(square, inset);
  const Point expected[4] = {{1, 1}, {1, 39}, {39, 39}, {39, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(inset[i].x, expected[i].x) << i;
    EXPECT_EQ(inset[i].y, expected[i].y) << i;
  }
  // A flat quadrilateral: both diagonals are mostly horizontal and move in x only.
  const Point flat[4] = {{0, 0}, {0, 10}, {50, 10}, {50, 0}};
  InsetCorners(flat, inset);
  const Point flatExpected[4] = {{1, 0}, {1, 10}, {49, 10}, {49, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(inset[i].x, flatExpected[i].x) << i;
    EXPECT_EQ(inset[i].y, flatExpected[i].y) << i;
  }
  // A tall one moves in y only.
  const Point tall[4] = {{0, 0}, {0, 50}, {10, 50}, {10, 0}};
  InsetCorners(tall, inset);
  const Point tallExpected[4] = {{0, 1}, {0, 49}, {10, 49}, {10, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(inset[i].x, tallExpected[i].x) << i;
    EXPECT_EQ(inset[i].y, tallExpected[i].y) << i;
  }
}

TEST(SampleGridPerspectiveTest, ModuleCentresAndOuterRing) {
  // Every pixel distinct enough to tell where a sample was taken.
  Image image(200, 200, 0);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      image.at(x, y) = static_cast<uint8>((x * 7 + y * 13) & 255);
    }
  }
  // A 10 x 10 symbol of 4-pixel modules with its top-left corner at (100, 100).
  const int s = 10;
  const Point corners[4] = {{100, 100}, {100, 140}, {140, 140}, {140, 100}};
  const Point lattice[4] = {{2, 2}, {2, 2 * s + 2}, {2 * s + 2, 2 * s + 2}, {2 * s + 2, 2}};
  std::vector<uint8> samples((s + 2) * (s + 2), 1);
  ASSERT_EQ(SampleGridPerspective(image.pixels.data(), 200, 200, 200, samples.data(), corners,
                                  lattice, 2 * s + 5, 2 * s + 5),
            OK);
  const int w = s + 2;
  EXPECT_EQ(samples[1 * w + 1], image.at(102, 102));    // module (0, 0)
  EXPECT_EQ(samples[0 * w + 1], image.at(102, 98));     // the ring sample above it
  EXPECT_EQ(samples[1 * w + 0], image.at(98, 102));     // and left of it
  EXPECT_EQ(samples[10 * w + 10], image.at(138, 138));  // module (9, 9)
  EXPECT_EQ(samples[11 * w + 11], image.at(142, 142));  // the outer ring's far corner
}

TEST(SampleGridPerspectiveTest, SamplesWithoutANeighbourhoodAreLight) {
  Image image(50, 50, 0);
  // Corners right at the image's edge: the outer ring and the last modules fall off the image.
  const int s = 10;
  const Point corners[4] = {{9, 9}, {9, 49}, {49, 49}, {49, 9}};
  const Point lattice[4] = {{2, 2}, {2, 2 * s + 2}, {2 * s + 2, 2 * s + 2}, {2 * s + 2, 2}};
  std::vector<uint8> samples((s + 2) * (s + 2), 7);
  ASSERT_EQ(SampleGridPerspective(image.pixels.data(), 50, 50, 50, samples.data(), corners, lattice,
                                  2 * s + 5, 2 * s + 5),
            OK);
  const int w = s + 2;
  EXPECT_EQ(samples[1 * w + 1], 0);      // (11, 11): inside
  EXPECT_EQ(samples[10 * w + 10], 0);    // (47, 47): xi + 1 = 48 < 50
  EXPECT_EQ(samples[11 * w + 11], 255);  // (51, 51): off the image
  EXPECT_EQ(samples[1 * w + 11], 255);
}

// The sampler as one pass over each row, every position rounded and its pixels read in turn,
// kept to check the batched form: the same sums in the same order must give the same samples.
std::vector<uint8> ReferenceSamples(const Image& image, const Point corners[4],
                                    const Point lattice[4], int columns, int rows) {
  PerspectiveCoeffs h;
  EXPECT_EQ(SolvePerspective(corners, lattice, &h), OK);
  for (int i = 0; i < 6; ++i) {
    h.h[i] *= 256.0;
  }
  std::vector<uint8> out;
  double rowX = h.h[2];
  double rowY = h.h[5];
  double rowD = 1.0;
  for (int v = 0; v < rows; ++v) {
    double x = rowX;
    double y = rowY;
    double d = rowD;
    for (int u = 0; u < columns; ++u) {
      if ((v & 1) != 0 && (u & 1) != 0) {
        const int xf = RoundAddHalf(x / d);
        const int yf = RoundAddHalf(y / d);
        const int xi = xf >> 8;
        const int yi = yf >> 8;
        const int fx = xf & 255;
        const int fy = yf & 255;
        uint8 sample = 255;
        if (xi >= 0 && yi >= 0 && xi < image.width - 1 && yi < image.height - 1) {
          const std::size_t at = static_cast<std::size_t>(yi) * image.width + xi;
          const int top = image.pixels[at] * (256 - fx) + image.pixels[at + 1] * fx;
          const int bottom =
              image.pixels[at + image.width] * (256 - fx) + image.pixels[at + image.width + 1] * fx;
          sample = static_cast<uint8>((top * (256 - fy) + bottom * fy + 32768) >> 16);
        }
        out.push_back(sample);
      }
      x += h.h[0];
      y += h.h[3];
      d += h.h[6];
    }
    rowX += h.h[1];
    rowY += h.h[4];
    rowD += h.h[7];
  }
  return out;
}

TEST(SampleGridPerspectiveTest, AgreesWithAOnePassSamplerAcrossBatches) {
  Image image(640, 480, 0);
  std::uint32_t state = 77;
  for (uint8& v : image.pixels) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<uint8>(state >> 24);
  }
  // Sizes whose rows hold fewer, just more and several times more samples than one batch;
  // quadrilaterals square, in perspective, rotated, and reaching past the image.
  struct Case {
    int s;
    Point corners[4];
  };
  const Case cases[] = {
      {10, {{100, 100}, {100, 140}, {140, 140}, {140, 100}}},
      {63, {{300, 20}, {20, 240}, {300, 470}, {620, 240}}},
      {144, {{10, 10}, {40, 470}, {630, 450}, {600, 30}}},
      {253, {{50, 40}, {70, 420}, {500, 380}, {460, 60}}},
      {254, {{-100, -50}, {-60, 560}, {700, 500}, {660, -80}}},
      {600, {{5, 5}, {5, 470}, {630, 470}, {630, 5}}},
  };
  for (const Case& c : cases) {
    const int s = c.s;
    const Point lattice[4] = {{2, 2}, {2, 2 * s + 2}, {2 * s + 2, 2 * s + 2}, {2 * s + 2, 2}};
    for (const int columns : {2 * s + 5, 2 * s + 4}) {
      const std::vector<uint8> want =
          ReferenceSamples(image, c.corners, lattice, columns, 2 * s + 5);
      std::vector<uint8> got(want.size(), 7);
      ASSERT_EQ(SampleGridPerspective(image.pixels.data(), image.width, image.height, image.width,
                                      got.data(), c.corners, lattice, columns, 2 * s + 5),
                OK);
      EXPECT_EQ(got, want) << "size " << s << ", " << columns << " columns";
    }
  }
}

TEST(SampleGridPerspectiveTest, SingularCornersAreRefused) {
  Image image(50, 50, 0);
  const Point corners[4] = {{10, 10}, {10, 10}, {10, 10}, {10, 10}};
  const Point lattice[4] = {{2, 2}, {2, 22}, {22, 22}, {22, 2}};
  std::vector<uint8> samples(144, 7);
  EXPECT_EQ(SampleGridPerspective(image.pixels.data(), 50, 50, 50, samples.data(), corners, lattice,
                                  25, 25),
            ERR_NOT_FOUND);
}

TEST(ClassifyModulesTest, ContrastAndSaddles) {
  struct Case {
    const char* name;
    uint8 grid[9];  // 3 x 3 samples around one module
    uint8 expected;
  };
  const Case cases[] = {
      // North and south darker, west and east lighter: the saddle rule decides by the sum,
      // 40 + 40 - 60 - 60 <= 0.
      {"saddle, dark", {100, 60, 100, 160, 100, 160, 100, 60, 100}, 1},
      {"saddle, light", {100, 40, 100, 120, 100, 120, 100, 40, 100}, 0},
      {"dark centre", {200, 200, 200, 200, 30, 200, 200, 200, 200}, 1},
      {"light centre", {30, 30, 30, 30, 200, 30, 30, 30, 30}, 0},
      // Above mid but darker than both vertical neighbours (no saddle: west and east equal).
      {"darker than a pair", {20, 220, 20, 140, 140, 140, 20, 220, 20}, 1},
      // Below mid but lighter than both horizontal neighbours, north and south within 8.
      {"lighter than a pair", {30, 85, 200, 60, 80, 60, 30, 85, 200}, 0},
      {"flat", {90, 90, 90, 90, 90, 90, 90, 90, 90}, 1},
  };
  for (const Case& c : cases) {
    uint8 module = 9;
    ClassifyModules(c.grid, 1, 1, &module);
    EXPECT_EQ(module, c.expected) << c.name;
  }
}

TEST(ClassifyModulesTest, WritesRowMajorModules) {
  // 2 x 2 modules inside a light ring: dark, light / light, dark.
  const uint8 samples[16] = {250, 250, 250, 250,  //
                             250, 10,  240, 250,  //
                             250, 240, 10,  250,  //
                             250, 250, 250, 250};
  uint8 modules[4] = {9, 9, 9, 9};
  ClassifyModules(samples, 2, 2, modules);
  EXPECT_EQ(modules[0], 1);
  EXPECT_EQ(modules[1], 0);
  EXPECT_EQ(modules[2], 0);
  EXPECT_EQ(modules[3], 1);
}

// The decision as a direct 3 x 3 scan per module, kept to check the column-extremes form.
uint8 ReferenceModule(const uint8* samples, int w, int r, int c) {
  const uint8* s = samples + static_cast<std::size_t>(r) * w + c;
  int lo = 255;
  int hi = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int v = s[dy * w + dx];
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
  }
  const int centre = s[0];
  uint8 module = centre > (lo + hi) / 2 ? 0 : 1;
  const int n = centre - s[-w];
  const int so = centre - s[w];
  const int we = centre - s[-1];
  const int e = centre - s[1];
  if ((n > 8 && so > 8 && we < -8 && e < -8) || (we > 8 && e > 8 && n < -8 && so < -8)) {
    module = n + so + we + e <= 0 ? 1 : 0;
  } else {
    if ((n < -8 && so < -8) || (we < -8 && e < -8)) {
      module = 1;
    }
    if ((n > 8 && so > 8) || (we > 8 && e > 8)) {
      module = 0;
    }
  }
  return module;
}

TEST(ClassifyModulesTest, AgreesWithADirectScanOnRandomGrids) {
  std::uint32_t state = 4242;
  auto next = [&state](int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  };
  // Square and oblong grids, up to rows longer than the column cache; values uniform, or two
  // levels with noise so that contrasts around 8 and saddles occur.
  const int shapes[][2] = {{1, 1},     {2, 3},   {7, 4},   {8, 3},   {10, 10}, {26, 12},
                           {144, 144}, {253, 4}, {254, 3}, {255, 2}, {300, 5}};
  for (const auto& shape : shapes) {
    const int columns = shape[0];
    const int rows = shape[1];
    const int w = columns + 2;
    for (int round = 0; round < 6; ++round) {
      std::vector<uint8> samples(static_cast<std::size_t>(w) * (rows + 2));
      for (uint8& v : samples) {
        v = static_cast<uint8>(round % 2 == 0 ? next(256)
                                              : (next(2) == 0 ? 40 : 200) + next(25) - 12);
      }
      std::vector<uint8> modules(static_cast<std::size_t>(columns) * rows, 9);
      ClassifyModules(samples.data(), columns, rows, modules.data());
      for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
          ASSERT_EQ(modules[static_cast<std::size_t>(r - 1) * columns + (c - 1)],
                    ReferenceModule(samples.data(), w, r, c))
              << columns << " x " << rows << " at " << r << "," << c;
        }
      }
    }
  }
}

// A quadrilateral whose top clock edge (inset) runs along y = 21 from x = 21 and whose right
// clock edge runs up x = xr from the bottom: each painted as the given runs (dark 20, light
// 220), both ending light at the shared top-right pixel.
struct ClockFixture {
  Image image{120, 140, 220};
  Point corners[4];
  ClockFixture(const std::vector<int>& topRuns, const std::vector<int>& rightRuns) {
    int top = 0;
    for (int r : topRuns) {
      top += r;
    }
    int right = 0;
    for (int r : rightRuns) {
      right += r;
    }
    const int xr = 20 + top;        // inset right column
    const int yb = 21 + right - 1;  // inset bottom row
    corners[0] = {20, 20};
    corners[1] = {20, yb + 1};
    corners[2] = {xr + 1, yb + 1};
    corners[3] = {xr + 1, 20};
    // Top: dark first, left to right.
    int x = 21;
    bool dark = topRuns.size() % 2 == 0;
    for (int r : topRuns) {
      for (int i = 0; i < r; ++i) {
        image.at(x++, 21) = dark ? 20 : 220;
      }
      dark = !dark;
    }
    // Right: from the bottom upwards, so that the last run ends at the top-right pixel light.
    int y = yb;
    dark = rightRuns.size() % 2 == 0;
    for (int r : rightRuns) {
      for (int i = 0; i < r; ++i) {
        image.at(xr, y--) = dark ? 20 : 220;
      }
      dark = !dark;
    }
  }
  double Count(int from) const {
    Point inset[4];
    InsetCorners(corners, inset);
    std::vector<uint8> profile(260);
    const int n =
        SampleLine(image.pixels.data(), image.width, image.height, image.width, inset[from].x,
                   inset[from].y, inset[3].x, inset[3].y, profile.data(), 0, 260, 0);
    return CountModulesAlongSide(profile.data(), n);
  }
};

TEST(DecodeQuadrilateralTest, SymbolSeenFollowsTheCounts) {
  struct Case {
    const char* name;
    std::vector<int> top;
    std::vector<int> right;
    double countTop;
    double countRight;
    int seenBefore;
    int seenAfter;
    bool sizeChoiceFails;
  };
  const std::vector<Case> cases = {
      // Counts 13 and 10 differ by 3: the flag is left alone; sizes 12, 10, 14 are tried.
      {"13 against 10", std::vector<int>(10, 4), std::vector<int>(13, 4), 10, 13, 0, 0, false},
      {"13 against 10, set", std::vector<int>(10, 4), std::vector<int>(13, 4), 10, 13, 1, 1, false},
      // A failed right count is replaced by the top one, without touching the flag.
      {"-1 against 12", std::vector<int>(12, 4), {52}, 12, -1, 0, 0, false},
      // Agreeing counts set it.
      {"12 against 12", std::vector<int>(12, 4), std::vector<int>(12, 4), 12, 12, 0, 1, false},
      // Agreeing counts of no square size: set, then cleared by the failed size choice.
      {"4 against 4", std::vector<int>(4, 8), std::vector<int>(4, 8), 4, 4, 1, 0, true},
  };
  for (const Case& c : cases) {
    ClockFixture f(c.top, c.right);
    ASSERT_EQ(f.Count(0), c.countTop) << c.name << " (fixture)";
    ASSERT_EQ(f.Count(2), c.countRight) << c.name << " (fixture)";
    TracedSymbol traced{};
    traced.seen = c.seenBefore;
    const long long live = DmAllocStats().live;
    const int status = DecodeQuadrilateral(f.image.pixels.data(), f.image.width, f.image.height,
                                           f.image.width, f.corners, &traced);
    EXPECT_EQ(traced.seen, c.seenAfter) << c.name;
    EXPECT_NE(status, OK) << c.name;
    if (c.sizeChoiceFails) {
      EXPECT_EQ(status, ERR_NOT_FOUND) << c.name;
    }
    EXPECT_EQ(DmAllocStats().live, live) << c.name;
  }
}

TEST(DecodeQuadrilateralTest, BothCountsFailedLeavesTheFlag) {
  Image image(80, 80, 220);
  const Point corners[4] = {{10, 10}, {10, 60}, {60, 60}, {60, 10}};
  TracedSymbol traced{};
  traced.seen = 1;
  EXPECT_EQ(DecodeQuadrilateral(image.pixels.data(), 80, 80, 80, corners, &traced), ERR_NOT_FOUND);
  EXPECT_EQ(traced.seen, 1);
}

TEST(DecodeQuadrilateralTest, CornersFarOutsideTheImage) {
  // Clock-edge walks far longer than width + height points, and corners at the ends of the int
  // range: the profiles are cut at the buffer's size, nothing is read or written outside.
  Image image(40, 30, 120);
  const int big = 2147483647;
  const int small = -2147483647 - 1;
  const Point cases[][4] = {
      {{-5000, -5000}, {-5000, 5000}, {5000, 5000}, {5000, -5000}},
      {{small, small}, {small, big}, {big, big}, {big, small}},
      {{3, 3}, {3, 3}, {big, 3}, {3, small}},
  };
  for (const auto& corners : cases) {
    TracedSymbol traced{};
    const long long live = DmAllocStats().live;
    EXPECT_NE(DecodeQuadrilateral(image.pixels.data(), 40, 30, 40, corners, &traced), OK);
    EXPECT_EQ(DmAllocStats().live, live);
  }
}

TEST(DecodeQuadrilateralTest, EveryAllocationFailureIsReleased) {
  ClockFixture f(std::vector<int>(12, 4), std::vector<int>(12, 4));
  TracedSymbol traced{};
  DmAllocResetStats();
  const long long live = DmAllocStats().live;
  DecodeQuadrilateral(f.image.pixels.data(), f.image.width, f.image.height, f.image.width,
                      f.corners, &traced);
  const long long allocations = DmAllocStats().allocations;
  ASSERT_GT(allocations, 3);
  for (long long k = 1; k <= allocations; ++k) {
    DmAllocFailAt(k);
    const int status = DecodeQuadrilateral(f.image.pixels.data(), f.image.width, f.image.height,
                                           f.image.width, f.corners, &traced);
    DmAllocFailAt(0);
    EXPECT_NE(status, OK) << k;
    EXPECT_EQ(DmAllocStats().live, live) << k;
  }
}

TEST(DecodeFromBordersTest, AngleTestsAndParallelBorders) {
  Image image(120, 120, 220);
  TracedSymbol traced{};
  const Segment left{20, 20, 20, 80};
  const Segment bottom{20, 80, 80, 80};
  const Segment right{80, 20, 80, 80};
  const Segment top{20, 20, 80, 20};
  struct Case {
    const char* name;
    Segment l, b, r, t;
  };
  const Case cases[] = {
      {"left and right more than 45 degrees apart", left, bottom, top, top},
      {"bottom and top more than 45 degrees apart", left, bottom, right, right},
      // Left and right 40 degrees apart, bottom and top too, but right and top only 30.
      {"right and top less than 45 degrees apart", left, Segment{20, 80, 70, 167},
       Segment{80, 20, 16, 97}, Segment{20, 20, 3, 118}},
      // Left and bottom are never compared: parallel ones pass every angle test and leave no
      // bottom-left corner.
      {"left parallel to bottom", left, Segment{30, 20, 30, 80}, Segment{80, 20, 16, 97},
       Segment{20, 20, 84, 97}},
      {"zero-length border", left, bottom, right, Segment{5, 5, 5, 5}},
  };
  for (const Case& c : cases) {
    traced.seen = 1;
    EXPECT_EQ(DecodeFromBorders(c.l, c.b, c.r, c.t, image.pixels.data(), 120, 120, 120, &traced),
              ERR_NOT_FOUND)
        << c.name;
    EXPECT_EQ(traced.seen, 1) << c.name << ": no count was taken";
  }
}

}  // namespace
}  // namespace dm
