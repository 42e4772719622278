// Streamed connected components and the dilation that joins dots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "contour/contour_steps.h"
#include "testkit/scene.h"

namespace dm {
namespace {

// A map from rows of text: '#' dark, anything else light.
struct TextMap {
  int width = 0;
  int height = 0;
  std::vector<uint8> cells;
  explicit TextMap(const std::vector<std::string>& rows) {
    height = static_cast<int>(rows.size());
    width = static_cast<int>(rows[0].size());
    for (const std::string& r : rows) {
      for (const char ch : r) {
        cells.push_back(ch == '#' ? CONTOUR_DARK : CONTOUR_LIGHT);
      }
    }
  }
};

std::vector<ContourComponent> Components(const uint8* map, int w, int h, uint8 kind) {
  std::vector<ContourComponent> out;
  EXPECT_EQ(StreamComponents(
                map, w, h, kind,
                [](void* context, const ContourComponent& c) {
                  static_cast<std::vector<ContourComponent>*>(context)->push_back(c);
                },
                &out),
            OK);
  std::sort(out.begin(), out.end(), [](const ContourComponent& a, const ContourComponent& b) {
    return a.seedY != b.seedY ? a.seedY < b.seedY : a.seedX < b.seedX;
  });
  return out;
}

TEST(ContourComponents, BranchesJoinedLaterAreOneComponent) {
  // Two arms that meet only in the last row, a diagonal step (8-connected), and a lone dot.
  const TextMap m({
      "#...#....",
      "#...#..#.",
      "#...#...#",
      "#####....",
  });
  const std::vector<ContourComponent> dark =
      Components(m.cells.data(), m.width, m.height, CONTOUR_DARK);
  ASSERT_EQ(dark.size(), 2u);
  const ContourComponent& u = dark[0];
  EXPECT_EQ(u.seedX, 0);
  EXPECT_EQ(u.seedY, 0);
  EXPECT_EQ(u.x0, 0);
  EXPECT_EQ(u.x1, 4);
  EXPECT_EQ(u.y1, 3);
  EXPECT_EQ(u.area, 11);
  EXPECT_EQ(u.runs, 7);
  const ContourComponent& step = dark[1];
  EXPECT_EQ(step.seedX, 7);
  EXPECT_EQ(step.seedY, 1);
  EXPECT_EQ(step.area, 2);
  // The light cells: the ground around everything and the pocket inside the U, which the
  // U's arms close off only at the bottom.
  const std::vector<ContourComponent> light =
      Components(m.cells.data(), m.width, m.height, CONTOUR_LIGHT);
  ASSERT_EQ(light.size(), 2u);
  EXPECT_EQ(light[0].seedX, 1);
  EXPECT_EQ(light[0].area, 9);
  EXPECT_EQ(light[1].seedX, 5);
}

TEST(ContourComponents, ManyComponentsInAWideImageRecycleTheirRecords) {
  // A comb of 1-cell teeth per row, each row's teeth apart from the next row's: every tooth is a
  // component of its own, many more than a row's runs.
  const int w = 64;
  const int h = 40;
  std::vector<uint8> map(static_cast<std::size_t>(w) * h, CONTOUR_LIGHT);
  for (int y = 0; y < h; y += 2) {
    for (int x = 0; x < w; x += 2) {
      map[static_cast<std::size_t>(y) * w + x] = CONTOUR_DARK;
    }
  }
  const std::vector<ContourComponent> dark = Components(map.data(), w, h, CONTOUR_DARK);
  EXPECT_EQ(dark.size(), static_cast<std::size_t>((w / 2) * (h / 2)));
  for (const ContourComponent& c : dark) {
    ASSERT_EQ(c.area, 1);
  }
}

TEST(ContourComponents, OnePassOverBothKindsFindsWhatTwoPassesFind) {
  // Cells of a dilated map may hold both kinds, or neither at a border.
  const int w = 57;
  const int h = 33;
  testkit::Rng rng(17);
  std::vector<uint8> map(static_cast<std::size_t>(w) * h);
  for (uint8& v : map) {
    v = static_cast<uint8>(rng.Below(4));
  }
  std::vector<ContourComponent> both[2];
  ASSERT_EQ(StreamBothKinds(
                map.data(), w, h,
                [](void* context, const ContourComponent& c) {
                  static_cast<std::vector<ContourComponent>*>(context)->push_back(c);
                },
                &both[0],
                [](void* context, const ContourComponent& c) {
                  static_cast<std::vector<ContourComponent>*>(context)->push_back(c);
                },
                &both[1]),
            OK);
  for (int k = 0; k < 2; ++k) {
    std::sort(both[k].begin(), both[k].end(),
              [](const ContourComponent& a, const ContourComponent& b) {
                return a.seedY != b.seedY ? a.seedY < b.seedY : a.seedX < b.seedX;
              });
    const std::vector<ContourComponent> one =
        Components(map.data(), w, h, k == 0 ? CONTOUR_DARK : CONTOUR_LIGHT);
    ASSERT_EQ(one.size(), both[k].size());
    ASSERT_GT(one.size(), 10u);
    for (std::size_t i = 0; i < one.size(); ++i) {
      EXPECT_EQ(std::memcmp(&one[i], &both[k][i], sizeof(ContourComponent)), 0) << i;
    }
  }
}

// Random maps whose cells repeat along a row with the given odds, as runs of ink do, and may
// carry the walk's visited bits above the kinds.
std::vector<uint8> RandomMap(testkit::Rng* rng, int w, int h, int repeatPercent, int values) {
  std::vector<uint8> map(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < map.size(); ++i) {
    const bool repeat = i % static_cast<std::size_t>(w) != 0 && rng->Below(100) < repeatPercent;
    map[i] = repeat ? map[i - 1] : static_cast<uint8>(rng->Below(values));
  }
  return map;
}

TEST(ContourComponents, BothKindsAndDilationMatchTheirPlainForms) {
  // Both kinds in one pass against one pass per kind, and the dilation against the plain
  // cover of each cell's block, over odd and even sizes, short and long stretches of cells.
  struct Case {
    int w;
    int h;
    int repeatPercent;
    int values;  // 4: the kinds only; 16: visited bits too
  } cases[] = {{1, 1, 0, 4},    {1, 9, 50, 4},    {9, 1, 50, 16}, {57, 33, 0, 4},
               {64, 48, 90, 4}, {63, 47, 97, 16}, {200, 3, 99, 4}};
  testkit::Rng rng(29);
  for (const Case& c : cases) {
    const std::vector<uint8> map = RandomMap(&rng, c.w, c.h, c.repeatPercent, c.values);
    std::vector<ContourComponent> both[2];
    auto push = [](void* context, const ContourComponent& k) {
      static_cast<std::vector<ContourComponent>*>(context)->push_back(k);
    };
    ASSERT_EQ(StreamBothKinds(map.data(), c.w, c.h, push, &both[0], push, &both[1]), OK);
    for (int k = 0; k < 2; ++k) {
      std::vector<ContourComponent> one;
      ASSERT_EQ(
          StreamComponents(map.data(), c.w, c.h, k == 0 ? CONTOUR_DARK : CONTOUR_LIGHT, push, &one),
          OK);
      // The same components in the same order: the stage's shortlist keeps the first of equals.
      ASSERT_EQ(one.size(), both[k].size()) << c.w << "x" << c.h;
      for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(std::memcmp(&one[i], &both[k][i], sizeof(ContourComponent)), 0) << i;
      }
    }
    for (int factor = 2; factor <= 4; factor += 2) {
      const int dw = (c.w + factor - 1) / factor;
      const int dh = (c.h + factor - 1) / factor;
      std::vector<uint8> dilated(static_cast<std::size_t>(dw) * dh, 0xff);
      DilateMap(map.data(), c.w, c.h, factor, dilated.data());
      for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
          uint8 v = 0;
          for (int yy = y * factor; yy < std::min(c.h, (y + 1) * factor); ++yy) {
            for (int xx = x * factor; xx < std::min(c.w, (x + 1) * factor); ++xx) {
              v = static_cast<uint8>(v | map[static_cast<std::size_t>(yy) * c.w + xx]);
            }
          }
          ASSERT_EQ(dilated[static_cast<std::size_t>(y) * dw + x], v & CONTOUR_KINDS)
              << c.w << "x" << c.h << " factor " << factor << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(ContourComponents, DilationJoinsDotsCloserThanItsFactor) {
  // Dots of 3 x 3 pixels, 1 or 3 pixels apart: separate at full resolution; a dilation by f
  // joins gaps of up to f - 1 pixels wherever they fall on its cells.
  struct Case {
    int gap;
    int factor;
    bool joined;
  } cases[] = {{1, 2, true}, {3, 2, false}, {3, 4, true}, {1, 4, true}};
  for (const Case& c : cases) {
    const int pitch = 3 + c.gap;
    const int w = 8 * pitch;
    std::vector<uint8> map(static_cast<std::size_t>(w) * w, CONTOUR_LIGHT);
    for (int y = 0; y < w; ++y) {
      for (int x = 0; x < w; ++x) {
        if (x % pitch < 3 && y % pitch < 3) {
          map[static_cast<std::size_t>(y) * w + x] = CONTOUR_DARK;
        }
      }
    }
    ASSERT_EQ(Components(map.data(), w, w, CONTOUR_DARK).size(), 64u);
    const int dw = (w + c.factor - 1) / c.factor;
    std::vector<uint8> dilated(static_cast<std::size_t>(dw) * dw);
    DilateMap(map.data(), w, w, c.factor, dilated.data());
    const std::vector<ContourComponent> dots = Components(dilated.data(), dw, dw, CONTOUR_DARK);
    EXPECT_EQ(dots.size() == 1, c.joined) << "gap " << c.gap << ", factor " << c.factor;
    // Light stays wherever a cell covers any light pixel.
    EXPECT_FALSE(Components(dilated.data(), dw, dw, CONTOUR_LIGHT).empty());
  }
}

}  // namespace
}  // namespace dm
