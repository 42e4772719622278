/*
 * Exercises a linear solver, a perspective fit between two four-point outlines and the mapping of
 * a single integer point from one outline to the other. The solver leaves its solution in the
 * right-hand side, while the perspective functions take the target outline before the source and
 * write through an output pointer. Expected values are compared exactly where the arithmetic is
 * exact or ends in an integer, and within a tolerance elsewhere. Failure cases use preset outputs
 * to show that nothing was written, and the shared fixture checks every test for unreleased
 * blocks.
 */
#include "foundation/perspective.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "foundation/alloc.h"

namespace dm {
namespace {

class PerspectiveTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Clears any failure request a test leaves behind: NullArgumentsAndAllocationFailure ends
    // without clearing its last one, and the setting would otherwise reach into the next test.
    DmAllocFailAt(0);
    EXPECT_EQ(DmAllocStats().live, liveAtStart_);
  }
  // GoogleTest builds a new fixture for each test, so this baseline is taken just before the body
  // runs and a leak is charged to the test that caused it.
  long long liveAtStart_ = DmAllocStats().live;
};

using SolverTest = PerspectiveTest;

TEST_F(SolverTest, OneByOnePivotThreshold) {
  struct Case {
    double a;
    double b;
    int status;
    double x;
  };
  // The limit applies to the pivot's magnitude, whatever its sign: 2^-52 is accepted and 2^-53
  // refused. The accepted quotients, such as 6 / 2 = 3 and 1 / 2^-52 = 2^52, are exact in double,
  // which permits the equality check below.
  const Case cases[] = {
      {2.0, 6.0, 0, 3.0},
      {0.0, 6.0, ERR_NOT_FOUND, 0},
      {1e-17, 1.0, ERR_NOT_FOUND, 0},
      {std::ldexp(1.0, -53), 1.0, ERR_NOT_FOUND, 0},
      {-std::ldexp(1.0, -53), 1.0, ERR_NOT_FOUND, 0},
      {std::ldexp(1.0, -52), 1.0, 0, std::ldexp(1.0, 52)},
      {-std::ldexp(1.0, -52), 1.0, 0, -std::ldexp(1.0, 52)},
      {-4.0, 2.0, 0, -0.5},
  };
  for (const Case& c : cases) {
    double a = c.a;
    double b = c.b;
    EXPECT_EQ(SolveLinearSystem(&a, &b, 1), c.status) << c.a;
    if (c.status == 0) {
      EXPECT_EQ(b, c.x);
    }
  }
}

TEST_F(SolverTest, SingularSystems) {
  struct Case {
    std::vector<double> a;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}},
      {{1, 2, 2, 4}},
      // Row 1 is half of row 0; every elimination step is exact.
      {{8, 4, 2, 4, 2, 1, 1, 3, 2}},
      {{1, 0, 0, 0, 1, 0, 0, 0, 0}},
      // The last pivot vanishes only against 1.0: 2^-53 remains after elimination.
      {{1, 0, 0, std::ldexp(1.0, -53)}},
      // A first pivot of 2^-53 is the largest entry and is refused in the search.
      {{std::ldexp(1.0, -53), 0, 0, std::ldexp(1.0, -54)}},
  };
  for (const Case& c : cases) {
    std::vector<double> a = c.a;
    // Recovers the order from the flat row-major size, 4 entries giving 2 and 9 giving 3; lround
    // keeps a root slightly below the integer from being cut down.
    const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(a.size()))));
    std::vector<double> b(static_cast<size_t>(n), 1.0);
    EXPECT_EQ(SolveLinearSystem(a.data(), b.data(), n), ERR_NOT_FOUND);
  }
  // 2^-52 as both pivots is accepted.
  std::vector<double> a{std::ldexp(1.0, -52), 0, 0, std::ldexp(1.0, -52)};
  std::vector<double> b{1, 2};
  ASSERT_EQ(SolveLinearSystem(a.data(), b.data(), 2), 0);
  EXPECT_EQ(b[0], std::ldexp(1.0, 52));
  EXPECT_EQ(b[1], std::ldexp(2.0, 52));
}

TEST_F(SolverTest, PivotsAcrossRowsAndColumns) {
  // Needs row and column exchanges: the largest entry is off the diagonal at every step.
  std::vector<double> a{0, 0, 3,  //
                        0, 2, 1,  //
                        1, 1, 1};
  std::vector<double> b{9, 8, 6};  // x = (1, 2.5, 3) -> 3*3 = 9, 2*2.5 + 3 = 8, 1 + 2.5 + 3 = 6.5
  b[2] = 6.5;
  ASSERT_EQ(SolveLinearSystem(a.data(), b.data(), 3), 0);
  // Column 2 supplies the first pivot (3) and column 1 the next (2), so the unknowns are not
  // solved in their own order. Three different values reveal a solution that was not put back in
  // place.
  EXPECT_DOUBLE_EQ(b[0], 1.0);
  EXPECT_DOUBLE_EQ(b[1], 2.5);
  EXPECT_DOUBLE_EQ(b[2], 3.0);
}

TEST_F(SolverTest, RandomSystemsSolve) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(-10, 10);
  // The sizes include 8, the number of coefficients in a perspective fit.
  for (int n = 1; n <= 9; ++n) {
    for (int round = 0; round < 5; ++round) {
      std::vector<double> a(static_cast<size_t>(n * n));
      std::vector<double> x(static_cast<size_t>(n));
      for (double& v : a) {
        v = dist(rng);
      }
      for (double& v : x) {
        v = dist(rng);
      }
      // The right-hand side is computed from a chosen x, so the answer is known without a second
      // solver to compare with.
      std::vector<double> b(static_cast<size_t>(n), 0.0);
      for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
          b[static_cast<size_t>(r)] +=
              a[static_cast<size_t>(r * n + c)] * x[static_cast<size_t>(c)];
        }
      }
      std::vector<double> work = a;
      ASSERT_EQ(SolveLinearSystem(work.data(), b.data(), n), 0);
      for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(b[static_cast<size_t>(i)], x[static_cast<size_t>(i)], 1e-8) << n;
      }
    }
  }
}

TEST_F(SolverTest, ArgumentsAndAllocationFailure) {
  double a[4] = {1, 0, 0, 1};
  double b[2] = {3, 4};
  EXPECT_EQ(SolveLinearSystem(nullptr, b, 2), ERR_BAD_ARG);
  EXPECT_EQ(SolveLinearSystem(a, nullptr, 2), ERR_BAD_ARG);
  EXPECT_EQ(SolveLinearSystem(a, b, 0), ERR_BAD_ARG);
  EXPECT_EQ(SolveLinearSystem(a, b, -1), ERR_BAD_ARG);
  // The order must be refused before any entry is read, since the array holds four values and n *
  // n would overflow an int.
  EXPECT_EQ(SolveLinearSystem(a, b, INT_MAX), ERR_BAD_ARG);
  DmAllocFailAt(1);
  EXPECT_EQ(SolveLinearSystem(a, b, 2), ERR_NO_MEMORY);
  DmAllocFailAt(0);
  // The solution is returned in b, so a failed call must leave the input there; the solve below
  // also uses b again.
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[1], 4);
  // Exactly one block, released on success and on the singular paths alike.
  const long long before = DmAllocStats().allocations;
  ASSERT_EQ(SolveLinearSystem(a, b, 2), 0);
  // The zero matrix fails at its first pivot. The next one gets past a pivot of 1 and fails at the
  // last, so both singular exits are covered.
  double singular[4] = {0, 0, 0, 0};
  EXPECT_EQ(SolveLinearSystem(singular, b, 2), ERR_NOT_FOUND);
  double lastSingular[4] = {1, 0, 0, 0};
  EXPECT_EQ(SolveLinearSystem(lastSingular, b, 2), ERR_NOT_FOUND);
  EXPECT_EQ(DmAllocStats().allocations, before + 3);
}

using Quad = std::array<Point, 4>;

TEST_F(PerspectiveTest, IdentityScaleAndGeneralQuads) {
  const Quad unit{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  PerspectiveCoeffs h;
  ASSERT_EQ(SolvePerspective(unit.data(), unit.data(), &h), 0);
  const double identity[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(h.h[i], identity[i], 1e-15) << i;
  }
  Point out;
  // The point lies well outside the unit square: mapping is not limited to the inside of the
  // source outline.
  ASSERT_EQ(MapPointPerspective(unit.data(), unit.data(), 5, 7, &out), 0);
  EXPECT_EQ(out.x, 5);
  EXPECT_EQ(out.y, 7);

  const Quad small{{{0, 0}, {2, 0}, {2, 2}, {0, 2}}};
  const Quad big{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
  ASSERT_EQ(MapPointPerspective(big.data(), small.data(), 1, 1, &out), 0);
  EXPECT_EQ(out.x, 5);
  EXPECT_EQ(out.y, 5);

  const Quad grid{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
  const Quad seen{{{10, 10}, {50, 12}, {48, 60}, {8, 55}}};
  ASSERT_EQ(MapPointPerspective(seen.data(), grid.data(), 0, 10, &out), 0);
  EXPECT_EQ(out.x, 8);
  EXPECT_EQ(out.y, 55);
  // A perspective map keeps straight lines, so the centre of the square goes to the crossing of
  // the target's diagonals, about (28.36, 34.16), and not to the average of its corners.
  ASSERT_EQ(MapPointPerspective(seen.data(), grid.data(), 5, 5, &out), 0);
  EXPECT_EQ(out.x, 28);
  EXPECT_EQ(out.y, 34);
}

TEST_F(PerspectiveTest, AddHalfRoundingOfNegativeResults) {
  // Scaling by -1.7 maps u = 1 to X = -1.7, which the add-half rounding takes to -1.
  const Quad src{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
  const Quad dst{{{0, 0}, {-17, 0}, {-17, -17}, {0, -17}}};
  Point out;
  ASSERT_EQ(MapPointPerspective(dst.data(), src.data(), 1, 1, &out), 0);
  // -1.7 + 0.5 = -1.2, and dropping the fraction gives -1, where rounding to the nearest integer
  // would give -2.
  EXPECT_EQ(out.x, -1);
  EXPECT_EQ(out.y, -1);
  ASSERT_EQ(MapPointPerspective(dst.data(), src.data(), 2, 3, &out), 0);
  EXPECT_EQ(out.x, -2);  // -3.4 + 0.5 = -2.9
  EXPECT_EQ(out.y, -4);  // -5.1 + 0.5 = -4.6
}

TEST_F(PerspectiveTest, DegenerateSourcesAreSingular) {
  const Quad target{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
  // In turn: all four points equal, two points equal, three points on the line y = 0, and three on
  // x = 0 with the remaining point off it.
  const Quad sources[] = {
      {{{3, 3}, {3, 3}, {3, 3}, {3, 3}}},
      {{{0, 0}, {0, 0}, {5, 5}, {0, 5}}},
      {{{0, 0}, {1, 0}, {2, 0}, {0, 5}}},
      {{{0, 0}, {0, 5}, {3, 3}, {0, 9}}},
  };
  for (const Quad& src : sources) {
    PerspectiveCoeffs h;
    // A marker value: a refused fit must leave the caller's coefficients as they were.
    h.h[0] = 42;
    EXPECT_EQ(SolvePerspective(target.data(), src.data(), &h), ERR_NOT_FOUND);
    EXPECT_EQ(h.h[0], 42);
    Point out{9, 9};
    EXPECT_EQ(MapPointPerspective(target.data(), src.data(), 1, 1, &out), ERR_NOT_FOUND);
    EXPECT_EQ(out.x, 9);
  }
}

TEST_F(PerspectiveTest, NullArgumentsAndAllocationFailure) {
  const Quad q{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  PerspectiveCoeffs h;
  Point out;
  EXPECT_EQ(SolvePerspective(nullptr, q.data(), &h), ERR_BAD_ARG);
  EXPECT_EQ(SolvePerspective(q.data(), nullptr, &h), ERR_BAD_ARG);
  EXPECT_EQ(SolvePerspective(q.data(), q.data(), nullptr), ERR_BAD_ARG);
  EXPECT_EQ(MapPointPerspective(q.data(), q.data(), 0, 0, nullptr), ERR_BAD_ARG);
  EXPECT_EQ(MapPointPerspective(nullptr, q.data(), 0, 0, &out), ERR_BAD_ARG);
  DmAllocFailAt(1);
  EXPECT_EQ(SolvePerspective(q.data(), q.data(), &h), ERR_NO_MEMORY);
  // The request is made again so that the mapping call meets a failure at its own first
  // allocation.
  DmAllocFailAt(1);
  out = Point{3, 3};
  EXPECT_EQ(MapPointPerspective(q.data(), q.data(), 0, 0, &out), ERR_NO_MEMORY);
  EXPECT_EQ(out.x, 3);
}

TEST_F(PerspectiveTest, VanishingLineHasNoImage) {
  // X = u / w, Y = v / w with w = 1 - v / 2: the source line v = 2 has no image.
  const Quad src{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  const Quad dst{{{0, 0}, {1, 0}, {2, 2}, {0, 2}}};
  PerspectiveCoeffs h;
  ASSERT_EQ(SolvePerspective(dst.data(), src.data(), &h), 0);
  const double want[8] = {1, 0, 0, 0, 1, 0, 0, -0.5};
  for (int i = 0; i < 8; ++i) {
    // Stops the test on any deviation, because the cases below need w to be exactly zero: 1 - 0.5
    // * 2 = 0 holds only if the last coefficient is exactly -0.5.
    ASSERT_EQ(h.h[i], want[i]) << i;
  }
  Point out{1, 1};
  // With u = 0 the X quotient would be 0 / 0, and with u = 5 it would be 5 / 0; both must be
  // refused.
  EXPECT_EQ(MapPointPerspective(dst.data(), src.data(), 0, 2, &out), ERR_NOT_FOUND);
  EXPECT_EQ(MapPointPerspective(dst.data(), src.data(), 5, 2, &out), ERR_NOT_FOUND);
  EXPECT_EQ(out.x, 1);
  // Beyond the vanishing line the image lies on the far side: (-1, -4) exactly, which the
  // add-half rounding takes to (0, -3).
  ASSERT_EQ(MapPointPerspective(dst.data(), src.data(), 1, 4, &out), 0);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, -3);
}

// Four random non-degenerate quadrilaterals, each mapped onto the next: every corner must land
// on its partner.
TEST_F(PerspectiveTest, RoundTripThroughRandomQuadrilaterals) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> jitter(-40, 40);
  auto convexQuad = [&]() {
    // A square with jittered corners stays convex and non-degenerate.
    const int cx = 500 + jitter(rng) * 5;
    const int cy = 400 + jitter(rng) * 5;
    const int r = 150 + jitter(rng);
    // Relative to the centre, r is at least 110 and a corner moves by at most 40 per axis. The
    // first corner then has x + y of at most -140, while the other three have at least -80, so it
    // always sticks out; the same holds for the others by symmetry.
    return Quad{{{cx - r + jitter(rng), cy - r + jitter(rng)},
                 {cx + r + jitter(rng), cy - r + jitter(rng)},
                 {cx + r + jitter(rng), cy + r + jitter(rng)},
                 {cx - r + jitter(rng), cy + r + jitter(rng)}}};
  };
  for (int trial = 0; trial < 20; ++trial) {
    std::array<Quad, 4> quads{convexQuad(), convexQuad(), convexQuad(), convexQuad()};
    for (int i = 0; i < 4; ++i) {
      const Quad& source = quads[static_cast<size_t>(i)];
      // The remainder closes the ring, so the last outline is mapped back onto the first.
      const Quad& target = quads[static_cast<size_t>((i + 1) % 4)];
      PerspectiveCoeffs h;
      ASSERT_EQ(SolvePerspective(target.data(), source.data(), &h), 0);
      for (int k = 0; k < 4; ++k) {
        const double u = source[static_cast<size_t>(k)].x;
        const double v = source[static_cast<size_t>(k)].y;
        const double w = h.h[6] * u + h.h[7] * v + 1.0;
        // Evaluates the coefficients directly in double, so an error in the fit shows up before
        // integer rounding can hide it.
        EXPECT_NEAR((h.h[0] * u + h.h[1] * v + h.h[2]) / w, target[static_cast<size_t>(k)].x, 1e-6);
        EXPECT_NEAR((h.h[3] * u + h.h[4] * v + h.h[5]) / w, target[static_cast<size_t>(k)].y, 1e-6);
        Point out;
        ASSERT_EQ(
            MapPointPerspective(target.data(), source.data(), source[static_cast<size_t>(k)].x,
                                source[static_cast<size_t>(k)].y, &out),
            0);
        // Add-half rounding of a value a hair below an integer still lands on it; a hair
        // above a negative integer would not, so the quads stay in positive coordinates.
        EXPECT_EQ(out.x, target[static_cast<size_t>(k)].x);
        EXPECT_EQ(out.y, target[static_cast<size_t>(k)].y);
      }
    }
  }
}

}  // namespace
}  // namespace dm
