#include "foundation/linewalk.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

namespace dm {
namespace {

using Points = std::vector<std::pair<int, int>>;

Points Walked(int x1, int y1, int x2, int y2, int count, int capacity) {
  std::vector<Point> buffer(static_cast<size_t>(capacity) + 1, Point{-777, -777});
  const int n = WalkLine(x1, y1, x2, y2, buffer.data(), count, capacity);
  EXPECT_GE(n, 1);
  EXPECT_LE(n, capacity);
  // Nothing past the reported count is written.
  EXPECT_EQ(buffer[static_cast<size_t>(n)].x, -777);
  Points out;
  for (int i = 0; i < n; ++i) {
    out.emplace_back(buffer[static_cast<size_t>(i)].x, buffer[static_cast<size_t>(i)].y);
  }
  return out;
}

TEST(WalkLine, StepsAsTheTableSays) {
  struct Case {
    int x1, y1, x2, y2, count, capacity;
    Points want;
  };
  const Case cases[] = {
      {0, 0, 5, 2, 0, 100, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
      {0, 0, 5, 2, 8, 100, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 2}, {7, 3}}},
      {0, 0, 5, 2, 0, 3, {{0, 0}, {1, 0}, {2, 1}}},
      {0, 0, 5, 2, 8, 3, {{0, 0}, {1, 0}, {2, 1}}},
      {0, 0, 5, 2, 2, 100, {{0, 0}, {1, 0}}},
      {0, 0, 5, 2, -4, 100, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
      {0, 0, 2, 5, 0, 100, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
      {0, 0, 3, 3, 0, 100, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {0, 0, -3, 3, 0, 100, {{0, 0}, {-1, 1}, {-2, 2}, {-3, 3}}},
      {4, 4, 4, 4, 0, 100, {{4, 4}}},
      {0, 0, 4, 1, 0, 100, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
      {4, 1, 0, 0, 0, 100, {{4, 1}, {3, 1}, {2, 0}, {1, 0}, {0, 0}}},
      {0, 0, 1, 4, 0, 100, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}}},
      {1, 4, 0, 0, 0, 100, {{1, 4}, {1, 3}, {0, 2}, {0, 1}, {0, 0}}},
      {3, 0, -3, 0, 0, 100, {{3, 0}, {2, 0}, {1, 0}, {0, 0}, {-1, 0}, {-2, 0}, {-3, 0}}},
      {0, 3, 0, 1, 0, 100, {{0, 3}, {0, 2}, {0, 1}}},
      // Count mode along a vertical line keeps going past the end.
      {0, 0, 0, 2, 4, 100, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
      // Equal end points in count mode: the zero decision term steps both axes.
      {2, 2, 2, 2, 3, 100, {{2, 2}, {3, 3}, {4, 4}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Walked(c.x1, c.y1, c.x2, c.y2, c.count, c.capacity), c.want)
        << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2 << " count " << c.count;
  }
}

// The pixels depend on the direction of travel; every walk still runs end to end, is
// 8-connected, and has max(dx, dy) + 1 points.
TEST(WalkLine, BothDirectionsOfEveryShortLine) {
  for (int dx = -6; dx <= 6; ++dx) {
    for (int dy = -6; dy <= 6; ++dy) {
      const Points fwd = Walked(1, 2, 1 + dx, 2 + dy, 0, 64);
      const Points back = Walked(1 + dx, 2 + dy, 1, 2, 0, 64);
      const size_t len = static_cast<size_t>(std::max(std::abs(dx), std::abs(dy)) + 1);
      ASSERT_EQ(fwd.size(), len);
      ASSERT_EQ(back.size(), len);
      EXPECT_EQ(fwd.front(), std::make_pair(1, 2));
      EXPECT_EQ(fwd.back(), std::make_pair(1 + dx, 2 + dy));
      EXPECT_EQ(back.front(), std::make_pair(1 + dx, 2 + dy));
      EXPECT_EQ(back.back(), std::make_pair(1, 2));
      for (size_t i = 1; i < len; ++i) {
        EXPECT_LE(std::abs(fwd[i].first - fwd[i - 1].first), 1);
        EXPECT_LE(std::abs(fwd[i].second - fwd[i - 1].second), 1);
      }
    }
  }
}

TEST(WalkLine, RefusesUnusableBuffers) {
  Point p[2];
  EXPECT_EQ(WalkLine(0, 0, 1, 1, nullptr, 0, 5), ERR_BAD_ARG);
  EXPECT_EQ(WalkLine(0, 0, 1, 1, p, 0, 0), ERR_BAD_ARG);
  EXPECT_EQ(WalkLine(0, 0, 1, 1, p, 0, -3), ERR_BAD_ARG);
}

TEST(WalkLine, FarEndsAndTheIntRange) {
  // A walk across the whole int range: the decision term needs more than 32 bits.
  std::vector<Point> buf(4);
  ASSERT_EQ(WalkLine(INT_MIN, INT_MIN, INT_MAX, INT_MAX - 2, buf.data(), 0, 4), 4);
  EXPECT_EQ(buf[0].x, INT_MIN);
  EXPECT_EQ(buf[3].x, INT_MIN + 3);
  EXPECT_EQ(buf[3].y, INT_MIN + 3);
  ASSERT_EQ(WalkLine(INT_MAX, 0, INT_MIN, 1, buf.data(), 0, 4), 4);
  EXPECT_EQ(buf[3].x, INT_MAX - 3);
  EXPECT_EQ(buf[3].y, 0);
  // Count mode stops before leaving the int range, on the major and on the minor axis.
  EXPECT_EQ(Walked(INT_MAX - 2, 0, INT_MAX, 0, 10, 10),
            (Points{{INT_MAX - 2, 0}, {INT_MAX - 1, 0}, {INT_MAX, 0}}));
  EXPECT_EQ(Walked(INT_MIN + 1, 0, INT_MIN, -5, 10, 10), (Points{{INT_MIN + 1, 0},
                                                                 {INT_MIN + 1, -1},
                                                                 {INT_MIN + 1, -2},
                                                                 {INT_MIN, -3},
                                                                 {INT_MIN, -4},
                                                                 {INT_MIN, -5},
                                                                 {INT_MIN, -6},
                                                                 {INT_MIN, -7}}));
  EXPECT_EQ(Walked(5, INT_MAX - 1, 6, INT_MAX, 10, 10), (Points{{5, INT_MAX - 1}, {6, INT_MAX}}));
}

TEST(SampleLine, ReadsInsideAndReportsOutside) {
  // 4 x 4 image, stride 6: value 10 * y + x, padding 99.
  std::vector<uint8> img(4 * 6, 99);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      img[static_cast<size_t>(y * 6 + x)] = static_cast<uint8>(10 * y + x);
    }
  }
  uint8 v[16];
  ASSERT_EQ(SampleLine(img.data(), 4, 4, 6, -2, 1, 1, 1, v, 0, 16, 255), 4);
  EXPECT_EQ((std::vector<int>{v[0], v[1], v[2], v[3]}), (std::vector<int>{255, 255, 10, 11}));
  // Across the right edge: bytes between width and stride are never read.
  ASSERT_EQ(SampleLine(img.data(), 4, 4, 6, 2, 3, 5, 3, v, 0, 16, 200), 4);
  EXPECT_EQ((std::vector<int>{v[0], v[1], v[2], v[3]}), (std::vector<int>{32, 33, 200, 200}));
  // Below and above the image.
  ASSERT_EQ(SampleLine(img.data(), 4, 4, 6, 0, 2, 0, 5, v, 0, 16, 1), 4);
  EXPECT_EQ((std::vector<int>{v[0], v[1], v[2], v[3]}), (std::vector<int>{20, 30, 1, 1}));
  ASSERT_EQ(SampleLine(img.data(), 4, 4, 6, 3, 0, 3, -1, v, 0, 16, 7), 2);
  EXPECT_EQ((std::vector<int>{v[0], v[1]}), (std::vector<int>{3, 7}));
  // A stride below the width is read as the width: rows 4 bytes apart.
  std::vector<uint8> packed(16);
  for (int i = 0; i < 16; ++i) {
    packed[static_cast<size_t>(i)] = static_cast<uint8>(i);
  }
  ASSERT_EQ(SampleLine(packed.data(), 4, 4, 2, 0, 0, 3, 3, v, 0, 16, 0), 4);
  EXPECT_EQ((std::vector<int>{v[0], v[1], v[2], v[3]}), (std::vector<int>{0, 5, 10, 15}));
  ASSERT_EQ(SampleLine(packed.data(), 4, 4, -8, 0, 3, 3, 3, v, 0, 16, 0), 4);
  EXPECT_EQ((std::vector<int>{v[0], v[1], v[2], v[3]}), (std::vector<int>{12, 13, 14, 15}));
}

TEST(SampleLine, ArgumentChecks) {
  uint8 img[4] = {};
  uint8 v[4];
  Point p[4];
  EXPECT_EQ(SampleLine(nullptr, 2, 2, 2, 0, 0, 1, 1, v, 0, 4, 0), ERR_BAD_ARG);
  EXPECT_EQ(SampleLine(img, 2, 2, 2, 0, 0, 1, 1, nullptr, 0, 4, 0), ERR_BAD_ARG);
  EXPECT_EQ(SampleLine(img, 0, 2, 2, 0, 0, 1, 1, v, 0, 4, 0), ERR_BAD_ARG);
  EXPECT_EQ(SampleLine(img, 2, 0, 2, 0, 0, 1, 1, v, 0, 4, 0), ERR_BAD_ARG);
  EXPECT_EQ(SampleLine(img, 2, 2, 2, 0, 0, 1, 1, v, 0, 0, 0), ERR_BAD_ARG);
  EXPECT_EQ(SampleLineWithPoints(nullptr, 2, 2, 2, 0, 0, 1, 1, p, v, 0, 4, 0), ERR_BAD_ARG);
  EXPECT_EQ(SampleLineWithPoints(img, 2, 2, 2, 0, 0, 1, 1, nullptr, v, 0, 4, 0), ERR_BAD_ARG);
  EXPECT_EQ(SampleLineWithPoints(img, 2, 2, 2, 0, 0, 1, 1, p, nullptr, 0, 4, 0), ERR_BAD_ARG);
  EXPECT_EQ(SampleLineWithPoints(img, 2, -1, 2, 0, 0, 1, 1, p, v, 0, 4, 0), ERR_BAD_ARG);
  EXPECT_EQ(SampleLineWithPoints(img, 2, 2, 2, 0, 0, 1, 1, p, v, 0, 0, 0), ERR_BAD_ARG);
}

// The three forms agree pixel for pixel, in both directions, in both modes and under every
// capacity stop.
TEST(SampleLineWithPoints, AgreesWithWalkAndSample) {
  const int w = 7;
  const int h = 5;
  std::vector<uint8> img(static_cast<size_t>(w * h));
  for (size_t i = 0; i < img.size(); ++i) {
    img[i] = static_cast<uint8>(3 * i + 1);
  }
  const int ends[][4] = {{-3, -2, 9, 6}, {9, 6, -3, -2}, {6, 0, 0, 4}, {0, 4, 6, 0},
                         {2, 2, 2, 2},   {3, -4, 4, 9},  {4, 9, 3, -4}};
  for (const auto& e : ends) {
    for (int count : {0, 1, 5, 20}) {
      for (int capacity : {1, 3, 40}) {
        Point walk[40];
        Point pts[40];
        uint8 vals[40];
        uint8 only[40];
        const int n1 = WalkLine(e[0], e[1], e[2], e[3], walk, count, capacity);
        const int n2 = SampleLineWithPoints(img.data(), w, h, w, e[0], e[1], e[2], e[3], pts, vals,
                                            count, capacity, 0);
        const int n3 =
            SampleLine(img.data(), w, h, w, e[0], e[1], e[2], e[3], only, count, capacity, 0);
        ASSERT_EQ(n1, n2);
        ASSERT_EQ(n1, n3);
        for (int i = 0; i < n1; ++i) {
          EXPECT_EQ(walk[i].x, pts[i].x);
          EXPECT_EQ(walk[i].y, pts[i].y);
          const bool inside = pts[i].x >= 0 && pts[i].x < w && pts[i].y >= 0 && pts[i].y < h;
          const int want = inside ? img[static_cast<size_t>(pts[i].y * w + pts[i].x)] : 0;
          EXPECT_EQ(vals[i], want);
          EXPECT_EQ(only[i], want);
        }
      }
    }
  }
}

}  // namespace
}  // namespace dm
