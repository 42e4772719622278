#include "mesh/modulegrid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/perspective.h"

namespace dm {
namespace {

// Node (i, j) of an ideal axis-aligned grid: row lines climb from arm B (the bottom) and column
// lines run right from arm A (the left).
void IdealNodes(Point* nodes, int regions, int left, int bottom, int pitch) {
  for (int k = 0; k < NODE_GRID_COUNT; ++k) {
    nodes[k] = Point{-1, -1};
  }
  for (int i = 0; i <= regions; ++i) {
    for (int j = 0; j <= regions; ++j) {
      nodes[i * NODE_GRID_SIDE + j] = Point{left + j * pitch, bottom - i * pitch};
    }
  }
}

TEST(ModuleGridTest, CentresOfAnAxisAlignedHundredPixelRegion) {
  const Point target[4] = {{10, 10}, {110, 10}, {10, 110}, {110, 110}};
  const Point source[4] = {{0, 0}, {20, 0}, {0, 20}, {20, 20}};
  Point out[100];
  ASSERT_EQ(MapRegionCentres(target, source, 10, 10, out), OK);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(out[y * 10 + x].x, 15 + 10 * x) << x << "," << y;
      EXPECT_EQ(out[y * 10 + x].y, 15 + 10 * y) << x << "," << y;
    }
  }
  EXPECT_EQ(out[0].x, 15);
  EXPECT_EQ(out[99].y, 105);
}

TEST(ModuleGridTest, CentresRunRowByRowOverARectangle) {
  // w and h differ: 3 centres per row, 2 rows.
  const Point target[4] = {{0, 0}, {30, 0}, {0, 20}, {30, 20}};
  const Point source[4] = {{0, 0}, {6, 0}, {0, 4}, {6, 4}};
  Point out[6];
  ASSERT_EQ(MapRegionCentres(target, source, 3, 2, out), OK);
  const Point expected[6] = {{5, 5}, {15, 5}, {25, 5}, {5, 15}, {15, 15}, {25, 15}};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(out[k].x, expected[k].x) << k;
    EXPECT_EQ(out[k].y, expected[k].y) << k;
  }
}

TEST(ModuleGridTest, MapRegionCentresRefusesBadArgumentsAndSingularCorners) {
  const Point target[4] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
  const Point source[4] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}};
  Point out[4];
  EXPECT_EQ(MapRegionCentres(target, source, 1, 1, nullptr), ERR_BAD_ARG);
  EXPECT_EQ(MapRegionCentres(target, source, 0, 1, out), ERR_BAD_ARG);
  EXPECT_EQ(MapRegionCentres(target, source, 1, 0, out), ERR_BAD_ARG);
  const Point collapsed[4] = {{0, 0}, {1, 0}, {2, 0}, {0, 5}};  // three on one line
  EXPECT_EQ(MapRegionCentres(target, collapsed, 1, 1, out), ERR_NOT_FOUND);
}

// One region of five modules whose first module column lies at x = left + (right - left) / 10:
// -0.4 and -0.6 round to column 0 of the image (trunc(x + 0.5)), -1.6 to -1, outside.
TEST(ModuleGridTest, CentresJustLeftOfTheImageRoundTowardZero) {
  struct Case {
    int left;
    int right;
    uint8 expected;
  };
  const Case cases[] = {{-1, 5, 1}, {-1, 3, 1}, {-2, 2, 0}};  // -0.4, -0.6, -1.6
  std::vector<uint8> dark(20 * 60, 0);
  for (const Case& c : cases) {
    Point nodes[NODE_GRID_COUNT];
    for (Point& p : nodes) {
      p = Point{-1, -1};
    }
    nodes[0] = Point{c.left, 50};                   // node (0, 0), bottom left
    nodes[1] = Point{c.right, 50};                  // node (0, 1)
    nodes[NODE_GRID_SIDE] = Point{c.left, 0};       // node (1, 0), top left
    nodes[NODE_GRID_SIDE + 1] = Point{c.right, 0};  // node (1, 1)
    GridSampler sampler;
    InitGridSampler(&sampler, dark.data(), 20, 60, 20, 1, 5, nodes);
    ASSERT_EQ(SampleAllRegions(&sampler), OK);
    for (int y = 0; y < 5; ++y) {
      EXPECT_EQ(sampler.matrix[y * 5], c.expected) << "left " << c.left << " row " << y;
      EXPECT_EQ(sampler.matrix[y * 5 + 4], 1) << "left " << c.left << " row " << y;
    }
  }
}

// A 2 x 2 mesh of 16-module regions: matrix region row 0, column 1 (the top right quarter) is
// mapped from nodes (2, 1), (2, 2), (1, 1), (1, 2). Only that quarter of the image is dark.
TEST(ModuleGridTest, RegionsMapFromTheirOwnNodesWithTheFinderBottomLeft) {
  const int pitch = 64;
  const int width = 2 * pitch + 20;
  std::vector<uint8> image(static_cast<std::size_t>(width) * width, 255);
  const int left = 10;
  const int bottom = 10 + 2 * pitch;
  for (int y = bottom - 2 * pitch; y < bottom - pitch; ++y) {
    for (int x = left + pitch; x < left + 2 * pitch; ++x) {
      image[static_cast<std::size_t>(y) * width + x] = 0;
    }
  }
  MeshContext context{};
  context.pixels = image.data();
  context.width = width;
  context.height = width;
  context.stride = width;
  context.regionsPerSide = 2;
  context.sizeList[0] = 16;
  context.sizeCount = 1;
  IdealNodes(context.nodes, 2, left, bottom, pitch);
  uint8* modules = nullptr;
  int side = 0;
  ASSERT_EQ(ExtractModuleGrid(&context, 0, &modules, &side), OK);
  ASSERT_EQ(side, 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      EXPECT_EQ(modules[y * 32 + x], (y < 16 && x >= 16) ? 1 : 0) << x << "," << y;
    }
  }
  DmFree(modules);
}

// Whatever pattern is drawn on the grid of nodes comes back module for module, for every mesh
// size, with the image's stride wider than its width.
TEST(ModuleGridTest, ExtractionReadsBackADrawnPattern) {
  struct Case {
    int regions;
    int size;
    int scale;
  };
  const Case cases[] = {{1, 10, 7}, {1, 26, 5}, {2, 16, 5}, {4, 18, 4}, {6, 24, 3}};
  std::mt19937 random(7);
  for (const Case& c : cases) {
    const int n = c.regions * c.size;
    const int width = n * c.scale + 40;
    const int stride = width + 3;
    std::vector<uint8> pattern(static_cast<std::size_t>(n) * n);
    for (uint8& m : pattern) {
      m = static_cast<uint8>(random() & 1);
    }
    std::vector<uint8> image(static_cast<std::size_t>(stride) * width, 255);
    for (int y = 0; y < n * c.scale; ++y) {
      for (int x = 0; x < n * c.scale; ++x) {
        if (pattern[static_cast<std::size_t>(y / c.scale) * n + x / c.scale] != 0) {
          image[static_cast<std::size_t>(y + 20) * stride + x + 20] = 0;
        }
      }
    }
    MeshContext context{};
    context.pixels = image.data();
    context.width = width;
    context.height = width;
    context.stride = stride;
    context.regionsPerSide = c.regions;
    context.sizeList[0] = c.size;
    context.sizeCount = 1;
    IdealNodes(context.nodes, c.regions, 20, 20 + n * c.scale, c.size * c.scale);
    uint8* modules = nullptr;
    int side = 0;
    ASSERT_EQ(ExtractModuleGrid(&context, 0, &modules, &side), OK);
    ASSERT_EQ(side, n);
    EXPECT_EQ(std::memcmp(modules, pattern.data(), pattern.size()), 0)
        << c.regions << " x " << c.size;
    DmFree(modules);
  }
}

// The same through a perspective view: a 2 x 2 symbol of 16-module regions drawn with one plane
// projective mapping, its nodes at the mapped region corners. Each region's own mapping from
// its four nodes then agrees with the drawing's, and the pattern comes back whole.
TEST(ModuleGridTest, ExtractionFollowsAPerspectiveView) {
  const int n = 32;
  std::mt19937 random(11);
  std::vector<uint8> pattern(static_cast<std::size_t>(n) * n);
  for (uint8& m : pattern) {
    m = static_cast<uint8>(random() & 1);
  }
  // Module frame (column, row from the top) to image, and back.
  const Point symbol[4] = {{0, 0}, {n, 0}, {0, n}, {n, n}};
  const Point image[4] = {{40, 30}, {250, 50}, {20, 262}, {272, 240}};
  PerspectiveCoeffs back;
  ASSERT_EQ(SolvePerspective(symbol, image, &back), OK);
  const int width = 300;
  std::vector<uint8> pixels(static_cast<std::size_t>(width) * width, 255);
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      const double* h = back.h;
      const double w = h[6] * x + h[7] * y + 1.0;
      const double u = (h[0] * x + h[1] * y + h[2]) / w;
      const double v = (h[3] * x + h[4] * y + h[5]) / w;
      if (u >= 0 && v >= 0 && u < n && v < n &&
          pattern[static_cast<std::size_t>(v) * n + static_cast<std::size_t>(u)] != 0) {
        pixels[static_cast<std::size_t>(y) * width + x] = 0;
      }
    }
  }
  MeshContext context{};
  context.pixels = pixels.data();
  context.width = width;
  context.height = width;
  context.stride = width;
  context.regionsPerSide = 2;
  context.sizeList[0] = 16;
  context.sizeCount = 1;
  for (int i = 0; i <= 2; ++i) {
    for (int j = 0; j <= 2; ++j) {
      // Node (i, j): column line j, row line i counted up from the bottom.
      ASSERT_EQ(MapPointPerspective(image, symbol, 16 * j, n - 16 * i,
                                    &context.nodes[i * NODE_GRID_SIDE + j]),
                OK);
    }
  }
  uint8* modules = nullptr;
  int side = 0;
  ASSERT_EQ(ExtractModuleGrid(&context, 0, &modules, &side), OK);
  ASSERT_EQ(side, n);
  EXPECT_EQ(std::memcmp(modules, pattern.data(), pattern.size()), 0);
  DmFree(modules);
}

TEST(ModuleGridTest, CentresOutsideTheImageReadLight) {
  std::vector<uint8> dark(40 * 40, 0);
  MeshContext context{};
  context.pixels = dark.data();
  context.width = 40;
  context.height = 40;
  context.stride = 40;
  context.regionsPerSide = 1;
  context.sizeList[0] = 10;
  context.sizeCount = 1;
  IdealNodes(context.nodes, 1, 20, 60, 40);  // the right and bottom halves lie outside
  uint8* modules = nullptr;
  int side = 0;
  ASSERT_EQ(ExtractModuleGrid(&context, 0, &modules, &side), OK);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(modules[y * 10 + x], (x < 5 && y < 5) ? 1 : 0) << x << "," << y;
    }
  }
  DmFree(modules);
}

TEST(ModuleGridTest, ExtractionFailuresAllocateNothing) {
  std::vector<uint8> image(100 * 100, 255);
  MeshContext context{};
  context.pixels = image.data();
  context.width = 100;
  context.height = 100;
  context.stride = 100;
  context.regionsPerSide = 1;
  context.sizeList[0] = 10;
  context.sizeCount = 1;
  IdealNodes(context.nodes, 1, 10, 90, 80);
  const long long live = DmAllocStats().live;
  uint8* modules = nullptr;
  int side = 0;

  // Only the listed sizes can be asked for.
  EXPECT_EQ(ExtractModuleGrid(&context, 1, &modules, &side), ERR_BAD_ARG);
  EXPECT_EQ(ExtractModuleGrid(&context, -1, &modules, &side), ERR_BAD_ARG);

  // The module buffer cannot be allocated.
  DmAllocFailAt(1);
  EXPECT_EQ(ExtractModuleGrid(&context, 0, &modules, &side), ERR_NO_MEMORY);
  DmAllocFailAt(0);
  EXPECT_EQ(modules, nullptr);

  // Three nodes on one line: the region's mapping is singular.
  context.nodes[NODE_GRID_SIDE + 1] = Point{50, 90};
  context.nodes[1] = Point{30, 90};
  EXPECT_EQ(ExtractModuleGrid(&context, 0, &modules, &side), ERR_NOT_FOUND);
  EXPECT_EQ(modules, nullptr);

  // A size the sampler cannot hold (six regions of 26 would be 156 modules).
  IdealNodes(context.nodes, 6, 0, 96, 16);
  context.regionsPerSide = 6;
  context.sizeList[0] = 26;
  EXPECT_EQ(ExtractModuleGrid(&context, 0, &modules, &side), ERR_BAD_ARG);
  EXPECT_EQ(DmAllocStats().live, live);
}

}  // namespace
}  // namespace dm
