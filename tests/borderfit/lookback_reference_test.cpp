// The look-back crossings of a whole walk, stepped from point to point, against one line
// intersection per point: same usability, crossing and length everywhere, including exact halves
// of either sign, points too far out to be stepped, and walks with gaps.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "borderfit/borderfit.h"
#include "foundation/linewalk.h"

namespace dm {
namespace {

void ExpectLikeOneByOne(Segment direction, Segment diagonal, const std::vector<Point>& walk) {
  const int n = static_cast<int>(walk.size());
  std::vector<Point> crossings(walk.size());
  std::vector<int> steps(walk.size());
  bool usable[1200];
  LookBackAlongWalk(direction, diagonal, walk.data(), n, crossings.data(), steps.data(), usable);
  for (int i = 0; i < n; ++i) {
    Point crossing{};
    int length = 0;
    const bool want = LookBackFrom(direction, diagonal, walk[i], &crossing, &length);
    ASSERT_EQ(usable[i], want) << "point " << i;
    if (want) {
      ASSERT_EQ(crossings[i].x, crossing.x) << "point " << i;
      ASSERT_EQ(crossings[i].y, crossing.y) << "point " << i;
      ASSERT_EQ(steps[i], length) << "point " << i;
    }
  }
}

TEST(LookBackAlongWalk, AgreesWithOneIntersectionPerPoint) {
  std::mt19937 rng(41);
  auto pick = [&rng](int lo, int hi) {
    return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1));
  };
  for (int trial = 0; trial < 3000; ++trial) {
    // Short direction vectors make small divisors, so exact halves come often.
    const int reach = trial % 3 == 0 ? 4 : 90;
    const Segment direction{0, 0, pick(-reach, reach), pick(-reach, reach)};
    const int cx = pick(-400, 400);
    const int cy = pick(-400, 400);
    const Segment diagonal{cx, cy, cx + pick(-reach, reach), cy + pick(-reach, reach)};
    const int x1 = pick(-600, 600);
    const int y1 = pick(-600, 600);
    std::vector<Point> walk(static_cast<std::size_t>(pick(1, 1000)));
    const int got = WalkLine(x1, y1, x1 + pick(-800, 800), y1 + pick(-800, 800), walk.data(),
                             static_cast<int>(walk.size()), static_cast<int>(walk.size()));
    ASSERT_GT(got, 0);
    walk.resize(static_cast<std::size_t>(got));
    if (trial % 5 == 0 && walk.size() > 3) {
      walk[walk.size() / 2].x += 7;  // a gap: the walk is picked up again after it
    }
    ExpectLikeOneByOne(direction, diagonal, walk);
  }
}

TEST(LookBackAlongWalk, FarPointsAndUnusableGeometry) {
  struct Case {
    Segment direction;
    Segment diagonal;
    Point from;
    Point to;
  };
  const Case cases[] = {
      // The walk crosses the limit where stepping stops being exact, both ways.
      {{0, 0, 3, 1}, {0, 0, 1, 2}, {(1 << 19) - 40, 5}, {(1 << 19) + 40, -20}},
      {{0, 0, -2, 5}, {10, 10, 11, 12}, {-(1 << 19) - 30, 9}, {-(1 << 19) + 30, 3}},
      // A long direction vector puts the line's far end out of that range.
      {{0, 0, (1 << 19) - 2, 7}, {0, 0, 1, 1}, {-5, 0}, {5, 3}},
      // Parallel lines meet nowhere; nearly parallel ones far out of reach.
      {{0, 0, 2, 2}, {5, 0, 9, 4}, {0, 0}, {60, 10}},
      {{0, 0, 1000, 1001}, {5, 0, 1005, 1000}, {0, 0}, {60, 10}},
      // Diagonal points far out.
      {{0, 0, 1, 3}, {INT_MAX - 5, 0, INT_MAX, 7}, {0, 0}, {50, 20}},
  };
  for (const Case& c : cases) {
    std::vector<Point> walk(200);
    const int got = WalkLine(c.from.x, c.from.y, c.to.x, c.to.y, walk.data(), 0, 200);
    ASSERT_GT(got, 0);
    walk.resize(static_cast<std::size_t>(got));
    ExpectLikeOneByOne(c.direction, c.diagonal, walk);
  }
}

}  // namespace
}  // namespace dm
