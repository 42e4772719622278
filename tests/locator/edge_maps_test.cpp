#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/alloc.h"
#include "locator/locator_internal.h"
#include "locator_fixtures.h"
#include "reference_edge_maps.h"

namespace dm {
namespace {

using test::Image;

// The outputs of one ComputeEdgeMaps run, pre-filled with garbage to show they are cleared, with
// the responses of every grid sample as GridGradient forms them and the direction bits spread
// into one byte map per direction.
struct EdgeMaps {
  int hw = 0;
  int hh = 0;
  std::vector<std::int16_t> gx, gy;
  std::vector<uint8> directions;
  std::array<std::vector<uint8>, 4> maps;
  std::vector<uint8> edgeMap;
  int status = 0;

  explicit EdgeMaps(const Image& image) {
    hw = image.width / 2;
    hh = image.height / 2;
    const std::size_t cells = static_cast<std::size_t>(hw) * hh;
    directions.assign(cells, 0x77);
    edgeMap.assign(static_cast<std::size_t>(image.height) * image.stride, 0x77);
    // An empty grid still needs non-null outputs.
    uint8 none[2] = {};
    auto bytes = [&](std::vector<uint8>& v, int k) { return v.empty() ? &none[k] : v.data(); };
    status = ComputeEdgeMaps(image.pixels.data(), image.width, image.height, image.stride,
                             GRADIENT_FLOOR, bytes(edgeMap, 0), bytes(directions, 1));
    gx.assign(cells, 0);
    gy.assign(cells, 0);
    for (auto& m : maps) {
      m.assign(cells, 0);
    }
    for (int v = 0; v < hh; ++v) {
      for (int u = 0; u < hw; ++u) {
        const std::size_t at = static_cast<std::size_t>(v) * hw + u;
        int x = 0;
        int y = 0;
        GridGradient(image.pixels.data(), image.width, image.height, image.stride, u, v, &x, &y);
        gx[at] = static_cast<std::int16_t>(x);
        gy[at] = static_cast<std::int16_t>(y);
        for (int k = 0; k < 4; ++k) {
          maps[k][at] = static_cast<uint8>((directions[at] >> k) & 1);
        }
      }
    }
  }
  int map(int k, int u, int v) const { return maps[k][static_cast<std::size_t>(v) * hw + u]; }
  int gxAt(int u, int v) const { return gx[static_cast<std::size_t>(v) * hw + u]; }
  int gyAt(int u, int v) const { return gy[static_cast<std::size_t>(v) * hw + u]; }
  // The grid columns (of row v) marked in map k.
  std::vector<int> MarkedColumns(int k, int v) const {
    std::vector<int> out;
    for (int u = 0; u < hw; ++u) {
      if (map(k, u, v) != 0) {
        out.push_back(u);
      }
    }
    return out;
  }
  std::vector<int> MarkedRows(int k, int u) const {
    std::vector<int> out;
    for (int v = 0; v < hh; ++v) {
      if (map(k, u, v) != 0) {
        out.push_back(v);
      }
    }
    return out;
  }
  bool MapEmpty(int k) const {
    for (uint8 b : maps[k]) {
      if (b != 0) {
        return false;
      }
    }
    return true;
  }
  // Every edge-map byte is 255 exactly where some map marks its grid sample, else 0.
  void ExpectEdgeMapMatchesMaps(int width, int height, int stride) const {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < stride; ++x) {
        int expected = 0;
        if (x < width && x % 2 == 0 && y % 2 == 0 && x / 2 < hw && y / 2 < hh) {
          for (int k = 0; k < 4; ++k) {
            if (map(k, x / 2, y / 2) != 0) {
              expected = 255;
            }
          }
        }
        ASSERT_EQ(edgeMap[static_cast<std::size_t>(y) * stride + x], expected)
            << "at (" << x << ", " << y << ")";
      }
    }
  }
};

// The responses against the Sobel sums taken pixel by pixel on the half-resolution grid, on
// random images of odd and even sizes, padded strides and both smooth and jagged content.
TEST(ComputeEdgeMapsTest, ResponsesAreTheSobelSumsOfTheGrid) {
  std::uint32_t state = 31337;
  auto next = [&state](int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  };
  const int shapes[][3] = {{6, 6, 0}, {7, 9, 11}, {40, 31, 0}, {33, 50, 40}, {129, 64, 130}};
  for (const auto& shape : shapes) {
    for (int round = 0; round < 3; ++round) {
      Image image(shape[0], shape[1], 0, shape[2]);
      for (uint8& p : image.pixels) {
        p = static_cast<uint8>(round == 0 ? next(256) : (next(3) == 0 ? 30 : 220) + next(20));
      }
      const EdgeMaps maps(image);
      ASSERT_EQ(maps.status, OK);
      auto grid = [&image](int u, int v) { return static_cast<int>(image.at(2 * u, 2 * v)); };
      for (int v = 1; v <= maps.hh - 2; ++v) {
        for (int u = 1; u <= maps.hw - 2; ++u) {
          const int sx = 2 * (grid(u - 1, v) - grid(u + 1, v)) + grid(u - 1, v - 1) +
                         grid(u - 1, v + 1) - grid(u + 1, v - 1) - grid(u + 1, v + 1);
          const int sy = 2 * (grid(u, v - 1) - grid(u, v + 1)) + grid(u - 1, v - 1) +
                         grid(u + 1, v - 1) - grid(u - 1, v + 1) - grid(u + 1, v + 1);
          ASSERT_EQ(maps.gxAt(u, v), sx)
              << shape[0] << " x " << shape[1] << " at " << u << "," << v;
          ASSERT_EQ(maps.gyAt(u, v), sy)
              << shape[0] << " x " << shape[1] << " at " << u << "," << v;
        }
      }
    }
  }
}

TEST(ComputeEdgeMapsTest, ImagesBelowSixPixelsGiveNothing) {
  for (auto [w, h] : {std::pair{5, 40}, std::pair{40, 5}, std::pair{1, 9}, std::pair{5, 5}}) {
    Image image(w, h, 255, w + 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w / 2; ++x) {
        image.at(x, y) = 0;
      }
    }
    const EdgeMaps maps(image);
    ASSERT_EQ(maps.status, OK) << w << "x" << h;
    for (std::int16_t g : maps.gx) {
      EXPECT_EQ(g, 0);
    }
    for (std::int16_t g : maps.gy) {
      EXPECT_EQ(g, 0);
    }
    for (int k = 0; k < 4; ++k) {
      EXPECT_TRUE(maps.MapEmpty(k)) << w << "x" << h << " map " << k;
    }
    for (uint8 b : maps.edgeMap) {
      EXPECT_EQ(b, 0) << w << "x" << h;
    }
  }
}

TEST(ComputeEdgeMapsTest, FlatImageMarksNothing) {
  const Image image(64, 48, 128);
  const EdgeMaps maps(image);
  ASSERT_EQ(maps.status, OK);
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(maps.MapEmpty(k));
  }
  maps.ExpectEdgeMapMatchesMaps(image.width, image.height, image.stride);
}

// A vertical step outside the central window, with that window flat: the threshold falls back to
// 64 x 8^2 = 4096. A step of h grey levels gives |gx| = 4h, G = 16 h^2: 3600 for h = 15 (not
// marked), 4624 for h = 17 (marked).
TEST(ComputeEdgeMapsTest, FlatCentreFallsBackToTheFloorLevel) {
  for (const auto& [step, marked] : {std::pair{15, false}, std::pair{17, true}}) {
    Image image(80, 80, 100);
    image.Fill(0, 0, 9, 80, static_cast<uint8>(100 - step));  // dark on the left, x < 9
    const EdgeMaps maps(image);
    ASSERT_EQ(maps.status, OK);
    EXPECT_EQ(maps.gxAt(4, 20), -4 * step);
    EXPECT_EQ(maps.MapEmpty(0), !marked) << "step " << step;
  }
}

// A repeating profile across the columns: grid column u has grey p(u mod 6) with
// p = 0, 0, 0, 200, 255, 255. Every sample of the window is strong apart from one column in six,
// so the window's sum is far beyond 32 bits. The magnitudes are 16 x (255^2, 0, 200^2, 255^2,
// 55^2, 255^2) by u mod 6; their mean, the threshold, lies below 16 x 255^2, so the two maxima
// of each period (u mod 6 = 0 and 3) are marked and nothing else.
TEST(ComputeEdgeMapsTest, ThresholdOfAHugeWindowIsItsMean) {
  constexpr int kProfile[6] = {0, 0, 0, 200, 255, 255};
  Image image(1200, 1200, 255);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      image.at(x, y) = static_cast<uint8>(kProfile[(x / 2) % 6]);
    }
  }
  const EdgeMaps maps(image);
  ASSERT_EQ(maps.status, OK);
  EXPECT_EQ(maps.gxAt(302, 300), -4 * 200);
  for (int v : {1, 150, 300, 598}) {
    std::vector<int> expected;
    for (int u = 1; u <= maps.hw - 2; ++u) {
      if (u % 3 == 0) {
        expected.push_back(u);
      }
    }
    EXPECT_EQ(maps.MarkedColumns(0, v), expected) << "row " << v;
  }
  EXPECT_TRUE(maps.MapEmpty(1));
}

// A dark region on the right of a vertical step. Two neighbouring grid columns straddle the step
// with equal magnitude. Across the columns (map 0) the right one is the maximum. With gy = 0 the
// edge also qualifies in both diagonal maps, where the tie sides pick the column whose diagonal
// neighbour of equal magnitude lies on the >= side: the right column along the main diagonal
// (upper left >=), the left one along the anti-diagonal (upper right >=). Map 1 stays empty. The
// edge map carries the marks at even pixels only, nothing beyond the width of a wider stride.
TEST(ComputeEdgeMapsTest, VerticalStepTiesAndTheThreeMapsItQualifiesIn) {
  // Outside the central window, which stays flat.
  for (int stepX : {13, 14}) {
    Image image(80, 60, 230, 87);
    image.Fill(stepX, 0, 80, 60, 20);
    const EdgeMaps maps(image);
    ASSERT_EQ(maps.status, OK);
    // Grid columns u with 2(u - 1) < stepX <= 2(u + 1) see the step.
    const int right = stepX / 2 + (stepX % 2 == 0 ? 0 : 1);
    EXPECT_GT(maps.gxAt(right, 10), 0) << "gradient points towards the dark side";
    EXPECT_EQ(maps.gxAt(right - 1, 10), maps.gxAt(right, 10));
    EXPECT_EQ(maps.gyAt(right, 10), 0);
    // The last interior row has no equal diagonal neighbour below it and is left out here.
    for (int v = 1; v <= maps.hh - 3; ++v) {
      ASSERT_EQ(maps.MarkedColumns(0, v), std::vector<int>{right}) << stepX << " row " << v;
      ASSERT_EQ(maps.MarkedColumns(2, v), std::vector<int>{right}) << stepX << " row " << v;
      ASSERT_EQ(maps.MarkedColumns(3, v), std::vector<int>{right - 1}) << stepX << " row " << v;
    }
    EXPECT_TRUE(maps.MapEmpty(1));
    maps.ExpectEdgeMapMatchesMaps(image.width, image.height, image.stride);
  }
}

// The same for a horizontal step: of two equal rows the lower one is marked, in map 1.
TEST(ComputeEdgeMapsTest, HorizontalStepMarksTheLowerOfTwoEqualRows) {
  Image image(60, 80, 20);
  image.Fill(0, 13, 60, 80, 230);  // dark above, outside the central window
  const EdgeMaps maps(image);
  ASSERT_EQ(maps.status, OK);
  EXPECT_LT(maps.gyAt(10, 7), 0) << "gradient points up, towards the dark side";
  EXPECT_EQ(maps.gyAt(10, 6), maps.gyAt(10, 7));
  for (int u = 1; u <= maps.hw - 2; ++u) {
    ASSERT_EQ(maps.MarkedRows(1, u), std::vector<int>{7}) << "column " << u;
  }
  EXPECT_TRUE(maps.MapEmpty(0));
}

TEST(ComputeEdgeMapsTest, RejectsNullOutputsAndNegativeSizes) {
  Image image(20, 20, 0);
  std::vector<uint8> m(100), e(400);
  auto run = [&](const uint8* pixels, int w, int h, uint8* edge, uint8* directions) {
    return ComputeEdgeMaps(pixels, w, h, 20, 8, edge, directions);
  };
  EXPECT_EQ(run(nullptr, 20, 20, e.data(), m.data()), ERR_BAD_ARG);
  EXPECT_EQ(run(image.pixels.data(), -1, 20, e.data(), m.data()), ERR_BAD_ARG);
  EXPECT_EQ(run(image.pixels.data(), 20, -1, e.data(), m.data()), ERR_BAD_ARG);
  EXPECT_EQ(run(image.pixels.data(), 20, 20, nullptr, m.data()), ERR_BAD_ARG);
  EXPECT_EQ(run(image.pixels.data(), 20, 20, e.data(), nullptr), ERR_BAD_ARG);
  DmAllocFailAt(1);
  EXPECT_EQ(run(image.pixels.data(), 20, 20, e.data(), m.data()), ERR_NO_MEMORY);
  DmAllocFailAt(0);
}

// The packed maps, the responses formed again and the tracing on one bit of the packed maps
// against the whole-grid maps and the byte-map tracing they replace, on random images of odd and
// even sizes and padded strides: flat noise, two-level noise, blotches and slanted stripes.
TEST(ComputeEdgeMapsTest, PackedMapsAndTracingMatchTheWholeGridForm) {
  std::uint32_t state = 4242;
  auto next = [&state](int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  };
  // The grid widths leave each remainder of the rows' four-sample steps.
  const int shapes[][3] = {{6, 6, 0},       {7, 9, 11},   {12, 40, 13}, {18, 14, 0},
                           {40, 31, 0},     {33, 50, 40}, {91, 23, 96}, {129, 64, 130},
                           {200, 151, 203}, {301, 257, 0}};
  for (const auto& shape : shapes) {
    for (int round = 0; round < 4; ++round) {
      Image image(shape[0], shape[1], 0, shape[2]);
      for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.stride; ++x) {
          int value = next(256);
          if (round == 1) {
            value = (next(3) == 0 ? 30 : 220) + next(20);
          } else if (round == 2) {
            value = ((x / 7 + y / 5) % 2 == 0 ? 40 : 200) + next(4);
          } else if (round == 3) {
            value = ((x * 3 + y * 2) / 23) % 2 == 0 ? 60 : 180;
          }
          image.pixels[static_cast<std::size_t>(y) * image.stride + x] = static_cast<uint8>(value);
        }
      }
      const EdgeMaps packed(image);
      ASSERT_EQ(packed.status, OK);
      const std::size_t cells = static_cast<std::size_t>(packed.hw) * packed.hh;
      // One spare entry each, so that no array is empty; it is dropped before the comparisons.
      std::vector<std::int16_t> gx(cells + 1, 0x5555), gy(cells + 1, 0x5555);
      std::array<std::vector<uint8>, 4> maps;
      for (auto& m : maps) {
        m.assign(cells + 1, 0x77);
      }
      std::vector<uint8> edgeMap(packed.edgeMap.size() + 1, 0x77);
      ASSERT_EQ(
          test::ReferenceEdgeMaps(image.pixels.data(), image.width, image.height, image.stride,
                                  GRADIENT_FLOOR, gx.data(), gy.data(), edgeMap.data(),
                                  maps[0].data(), maps[1].data(), maps[2].data(), maps[3].data()),
          OK);
      const std::string where = std::to_string(shape[0]) + " x " + std::to_string(shape[1]) +
                                " round " + std::to_string(round);
      edgeMap.pop_back();
      gx.pop_back();
      gy.pop_back();
      ASSERT_EQ(packed.edgeMap, edgeMap) << where;
      ASSERT_EQ(packed.gx, gx) << where;
      ASSERT_EQ(packed.gy, gy) << where;
      std::vector<uint8> directions = packed.directions;
      directions.push_back(0);
      for (int k = 0; k < 4; ++k) {
        maps[k].pop_back();
        ASSERT_EQ(packed.maps[k], maps[k]) << where << " map " << k;
        test::SegmentList byBytes;
        test::SegmentList byBits;
        TraceSegments(maps[k].data(), packed.hw, packed.hh, packed.hw, gx.data(), gy.data(), 2, 3,
                      5, 2, byBytes.get());
        TraceDirectionSegments(directions.data(), static_cast<uint8>(1u << k), packed.hw, packed.hh,
                               image.pixels.data(), image.width, image.height, image.stride, 2, 3,
                               5, 2, byBits.get());
        const std::vector<Segment> want = byBytes.items();
        const std::vector<Segment> got = byBits.items();
        ASSERT_EQ(got.size(), want.size()) << where << " map " << k;
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_TRUE(test::SameSegment(got[i], want[i])) << where << " map " << k << " #" << i;
        }
      }
      // Each tracing erases its own bit and no other.
      for (uint8 b : directions) {
        ASSERT_EQ(b, 0) << where;
      }
    }
  }
}

}  // namespace
}  // namespace dm
