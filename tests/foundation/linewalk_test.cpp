#include "foundation/linewalk.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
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

// SampleLine reads only the run of the walk inside the image; every value must still be what a
// bounds check at each point of WalkLine's walk gives, and the count must be WalkLine's.
void ExpectSampleLikeCheckedWalk(const std::vector<uint8>& image, int width, int height, int stride,
                                 int x1, int y1, int x2, int y2, int count, int capacity) {
  std::vector<Point> points(static_cast<size_t>(capacity));
  const int n = WalkLine(x1, y1, x2, y2, points.data(), count, capacity);
  std::vector<uint8> values(static_cast<size_t>(capacity) + 1, 77);
  const int got = SampleLine(image.data(), width, height, stride, x1, y1, x2, y2, values.data(),
                             count, capacity, 250);
  const std::string where = std::to_string(x1) + "," + std::to_string(y1) + " -> " +
                            std::to_string(x2) + "," + std::to_string(y2) + " count " +
                            std::to_string(count) + " capacity " + std::to_string(capacity);
  ASSERT_EQ(got, n) << where;
  EXPECT_EQ(values[static_cast<size_t>(n)], 77) << where;
  for (int i = 0; i < n; ++i) {
    const Point p = points[static_cast<size_t>(i)];
    const bool inside = p.x >= 0 && p.x < width && p.y >= 0 && p.y < height;
    const int expected =
        inside ? image[static_cast<size_t>(p.y) * static_cast<size_t>(stride) + p.x] : 250;
    ASSERT_EQ(values[static_cast<size_t>(i)], expected) << where << " at " << i;
  }
}

TEST(SampleLine, AgreesWithACheckedWalk) {
  const int width = 37;
  const int height = 23;
  const int stride = 41;
  std::vector<uint8> image(static_cast<size_t>(stride) * height);
  for (size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<uint8>(i * 131 % 241);
  }
  // Walks fully inside, entering, leaving, crossing and missing the image, with both end-point
  // and count modes, and capacities that cut them short.
  std::uint32_t state = 777;
  auto next = [&state](int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  };
  for (int round = 0; round < 20000; ++round) {
    const int x1 = next(70) - 16;
    const int y1 = next(50) - 13;
    const int x2 = round % 7 == 0 ? x1 : next(70) - 16;
    const int y2 = round % 11 == 0 ? y1 : next(50) - 13;
    const int count = round % 3 == 0 ? 1 + next(90) : 0;
    const int capacity = round % 4 == 0 ? 1 + next(30) : 200;
    ExpectSampleLikeCheckedWalk(image, width, height, stride, x1, y1, x2, y2, count, capacity);
  }
  // Far ends and long count-mode walks, which take the checked walk.
  const int far[][6] = {
      {INT_MIN, 3, INT_MAX, 5, 0, 64},    {5, 5, 5, 5, 40, 64},
      {0, 0, 1 << 29, 3, 0, 64},          {0, 0, (1 << 29) + 1, 3, 0, 64},
      {-(1 << 29), 7, 40, 7, 0, 64},      {3, -(1 << 29) - 1, 4, 20, 0, 64},
      {INT_MAX - 2, 0, INT_MAX, 1, 9, 9}, {36, 22, 0, 0, INT_MAX, 100},
  };
  for (const auto& f : far) {
    ExpectSampleLikeCheckedWalk(image, width, height, stride, f[0], f[1], f[2], f[3], f[4], f[5]);
  }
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

namespace dm {
namespace {

// The whole walk, sampled, with the part inside the box picked out afterwards: what the boxed
// walk must give, point for point and value for value.
struct BoxCase {
  int x1, y1, x2, y2;
  PixelBox box;
  int capacity;
};

void ExpectSameAsWholeWalk(const std::vector<uint8>& image, int width, int height,
                           const BoxCase& c) {
  const std::size_t room = static_cast<std::size_t>(c.capacity) + 1;
  std::vector<Point> allPoints(room);
  std::vector<uint8> allValues(room);
  const int n = SampleLineWithPoints(image.data(), width, height, width, c.x1, c.y1, c.x2, c.y2,
                                     allPoints.data(), allValues.data(), 0, c.capacity, 7);
  ASSERT_GE(n, 1);
  std::vector<Point> wantPoints;
  std::vector<uint8> wantValues;
  int wantFirst = 0;
  for (int i = 0; i < n; ++i) {
    const Point p = allPoints[static_cast<std::size_t>(i)];
    if (p.x >= c.box.x0 && p.x <= c.box.x1 && p.y >= c.box.y0 && p.y <= c.box.y1) {
      if (wantPoints.empty()) {
        wantFirst = i;
      } else {
        // One run of consecutive indices: the walk never leaves the box and comes back.
        ASSERT_EQ(wantFirst + static_cast<int>(wantPoints.size()), i);
      }
      wantPoints.push_back(p);
      wantValues.push_back(allValues[static_cast<std::size_t>(i)]);
    }
  }
  std::vector<Point> points(room, Point{-777, -777});
  std::vector<uint8> values(room, 99);
  int first = -1;
  const int m =
      SampleLineWithPointsInBox(image.data(), width, height, width, c.x1, c.y1, c.x2, c.y2, c.box,
                                points.data(), values.data(), c.capacity, 7, &first);
  const std::string what = std::to_string(c.x1) + "," + std::to_string(c.y1) + " -> " +
                           std::to_string(c.x2) + "," + std::to_string(c.y2) + " box " +
                           std::to_string(c.box.x0) + "," + std::to_string(c.box.y0) + ".." +
                           std::to_string(c.box.x1) + "," + std::to_string(c.box.y1) +
                           " capacity " + std::to_string(c.capacity);
  ASSERT_EQ(m, static_cast<int>(wantPoints.size())) << what;
  if (m > 0) {
    EXPECT_EQ(first, wantFirst) << what;
  }
  for (int i = 0; i < m; ++i) {
    const auto k = static_cast<std::size_t>(i);
    EXPECT_EQ(points[k].x, wantPoints[k].x) << what << " at " << i;
    EXPECT_EQ(points[k].y, wantPoints[k].y) << what << " at " << i;
    EXPECT_EQ(values[k], wantValues[k]) << what << " at " << i;
  }
  EXPECT_EQ(points[static_cast<std::size_t>(m)].x, -777) << what;  // nothing written past m
}

TEST(SampleLineWithPointsInBox, EntersTheWalkWhereTheWholeWalkEntersTheBox) {
  const int width = 40;
  const int height = 30;
  std::vector<uint8> image(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<uint8>(i * 37 % 251);
  }
  const BoxCase cases[] = {
      // Shallow and steep lines whose minor step falls on the box's edge, both directions.
      {0, 0, 39, 7, {10, 2, 20, 4}, 100},
      {39, 7, 0, 0, {10, 2, 20, 4}, 100},
      {0, 0, 7, 29, {1, 10, 3, 20}, 100},
      {7, 29, 0, 0, {1, 10, 3, 20}, 100},
      // A decision term of exactly 0 at the entry: (0, 0) -> (4, 1) steps y after x = 1.
      {0, 0, 4, 1, {2, 1, 4, 1}, 100},
      {4, 1, 0, 0, {0, 0, 2, 0}, 100},
      // Diagonals, axis lines, a single point.
      {0, 0, 29, 29, {5, 8, 30, 12}, 100},
      {29, 0, 0, 29, {0, 0, 39, 29}, 100},
      {3, 5, 35, 5, {10, 5, 12, 5}, 100},
      {6, 28, 6, 1, {6, 2, 6, 9}, 100},
      {9, 9, 9, 9, {9, 9, 9, 9}, 100},
      {9, 9, 9, 9, {10, 9, 12, 9}, 100},
      // Misses: beside the line, empty boxes.
      {0, 0, 39, 7, {0, 10, 39, 29}, 100},
      {0, 0, 39, 7, {5, 0, 4, 29}, 100},
      {0, 0, 39, 7, {0, 3, 39, 2}, 100},
      // The capacity ends the walk inside, or before, the box.
      {0, 0, 39, 7, {10, 0, 30, 29}, 15},
      {0, 0, 39, 7, {10, 0, 30, 29}, 10},
      {0, 0, 39, 7, {10, 0, 30, 29}, 1},
      // Ends outside the image: only the samples read it.
      {-20, -5, 60, 40, {0, 0, 39, 29}, 200},
      {60, 40, -20, -5, {0, 0, 39, 29}, 200},
      // The longest walks the closed form takes, entered after some points.
      {0, 0, INT_MAX, INT_MAX - 1, {30, 0, 50, 60}, 64},
      {INT_MAX, 5, 0, 0, {INT_MAX - 40, 0, INT_MAX, 9}, 64},
  };
  for (const BoxCase& c : cases) {
    ExpectSameAsWholeWalk(image, width, height, c);
  }
  // Every line between two points of a ring around the image, against boxes of every shape.
  std::uint32_t state = 12345;
  auto next = [&state](int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  };
  for (int round = 0; round < 4000; ++round) {
    BoxCase c{next(60) - 10, next(50) - 10, next(60) - 10, next(50) - 10, {}, 0};
    const int bx = next(45) - 3;
    const int by = next(35) - 3;
    c.box = PixelBox{bx, by, bx + next(20) - 2, by + next(20) - 2};
    c.capacity = round % 5 == 0 ? 1 + next(40) : 200;
    ExpectSameAsWholeWalk(image, width, height, c);
  }
}

TEST(SampleLineWithPointsInBox, FarEndsAndArgumentChecks) {
  const std::vector<uint8> image(16, 3);
  Point points[64];
  uint8 values[64];
  int first = -1;
  // A walk far longer than the capacity: the boxed part past the capacity is not reached.
  EXPECT_EQ(SampleLineWithPointsInBox(image.data(), 4, 4, 4, -2000000000, 1, 2000000000, 2,
                                      PixelBox{0, 0, 3, 3}, points, values, 64, 0, &first),
            0);
  // Ends at the far corners of the int range: the closed form would leave 64 bits.
  EXPECT_EQ(SampleLineWithPointsInBox(image.data(), 4, 4, 4, INT_MIN, INT_MIN, INT_MAX, INT_MAX,
                                      PixelBox{INT_MIN, INT_MIN, INT_MIN + 5, INT_MIN + 5}, points,
                                      values, 64, 0, &first),
            6);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(points[5].x, INT_MIN + 5);
  EXPECT_EQ(SampleLineWithPointsInBox(nullptr, 4, 4, 4, 0, 0, 3, 3, PixelBox{0, 0, 3, 3}, points,
                                      values, 64, 0, &first),
            ERR_BAD_ARG);
  EXPECT_EQ(SampleLineWithPointsInBox(image.data(), 4, 4, 4, 0, 0, 3, 3, PixelBox{0, 0, 3, 3},
                                      points, values, 64, 0, nullptr),
            ERR_BAD_ARG);
  EXPECT_EQ(SampleLineWithPointsInBox(image.data(), 4, 4, 4, 0, 0, 3, 3, PixelBox{0, 0, 3, 3},
                                      points, values, 0, 0, &first),
            ERR_BAD_ARG);
}

}  // namespace
}  // namespace dm
