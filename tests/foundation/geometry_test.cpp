/*
 * Pins down the integer and floating-point geometry: two rounding rules, line equations a*x + b*y
 * + c = 0, segment construction, crossings, distances, line fits and a point-in-quadrilateral
 * test. Functions that can refuse return 0 on success, ERR_BAD_ARG for unusable input or
 * ERR_NOT_FOUND when there is no crossing, and write their result through a pointer. Results that
 * leave the int range saturate instead of wrapping. Tables of hand-worked cases come first, and
 * where the compiler offers a 128-bit integer, random inputs are then compared with exact
 * arithmetic.
 */
#include "foundation/geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace dm {
namespace {

// Compares representations, not values: 0.0 and -0.0 differ here though == calls them equal, and a
// NaN matches a NaN with the same bits though == never does. The normalisation cases need both.
bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Checks the coefficients one by one so that a failure names the one that differs.
void ExpectLineBits(LineEq got, LineEq want) {
  EXPECT_TRUE(SameBits(got.a, want.a)) << "a " << got.a << " want " << want.a;
  EXPECT_TRUE(SameBits(got.b, want.b)) << "b " << got.b << " want " << want.b;
  EXPECT_TRUE(SameBits(got.c, want.c)) << "c " << got.c << " want " << want.c;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Rounding, BothKindsAgreeAboveZeroAndDifferOnNegativeHalves) {
  struct Case {
    double v;
    int halfAway;
    int addHalf;
  };
  // Near the lower limit the rules part as well: -2147483648.4 plus 0.5 is -2147483647.9, which
  // truncates to -2147483647, one above INT_MIN. Values out of range take the nearer limit and NaN
  // gives 0.
  const Case cases[] = {
      {2.5, 3, 3},
      {2.4, 2, 2},
      {-2.5, -3, -2},
      {-1.7, -2, -1},
      {-0.6, -1, 0},
      {-0.4, 0, 0},
      {-0.5, -1, 0},
      {0.5, 1, 1},
      {0.0, 0, 0},
      {-0.0, 0, 0},
      {-3.5, -4, -3},
      {-3.49, -3, -2},
      {1e300, INT_MAX, INT_MAX},
      {-1e300, INT_MIN, INT_MIN},
      {kInf, INT_MAX, INT_MAX},
      {-kInf, INT_MIN, INT_MIN},
      {kNaN, 0, 0},
      {-kNaN, 0, 0},
      {2147483646.6, INT_MAX, INT_MAX},
      {-2147483648.4, INT_MIN, -2147483647},
      {2147483647.0, INT_MAX, INT_MAX},
      {2147483647.5, INT_MAX, INT_MAX},
      {-2147483647.6, INT_MIN, -2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundHalfAway(c.v), c.halfAway) << c.v;
    EXPECT_EQ(RoundAddHalf(c.v), c.addHalf) << c.v;
  }
}

// The inline RoundAddHalf against trunc(v + 0.5) saturated at the int range, over values near
// every integer and half, near both ends of the int range and beyond, and over random doubles.
TEST(Rounding, AddHalfMatchesSaturatedTrunc) {
  auto reference = [](double v) {
    // NaN has to go first, since it fails both range checks below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(v)) {
      return 0;
    }
    const double t = std::trunc(v + 0.5);
    // The limits are tested on the double because casting a value that does not fit in an int is
    // undefined.
    if (t >= 2147483647.0) {
      return INT_MAX;
    }
    if (t <= -2147483648.0) {
      return INT_MIN;
    }
    return static_cast<int>(t);
  };
  std::vector<double> values;
  const double anchors[] = {0.0,          1.0,           -1.0,          255.0,
                            -256.0,       1e6,           -1e6,          2147483647.0,
                            2147483648.0, -2147483648.0, -2147483649.0, 4294967296.0};
  for (double a : anchors) {
    // Quarter steps are exact in binary, so the loop lands precisely on the integers and halves
    // and does reach 1.5.
    for (double d = -1.5; d <= 1.5; d += 0.25) {
      double v = a + d;
      values.push_back(v);
      // The neighbouring doubles catch sums that round. The largest double below 0.5 plus 0.5
      // gives exactly 1.0, so the expected answer there is 1, not 0.
      for (int k = 0; k < 4; ++k) {
        v = std::nextafter(v, -kInf);
        values.push_back(v);
      }
      v = a + d;
      for (int k = 0; k < 4; ++k) {
        v = std::nextafter(v, kInf);
        values.push_back(v);
      }
    }
  }
  std::uint64_t state = 99;
  for (int i = 0; i < 200000; ++i) {
    // A linear congruential generator with a fixed start, relying on unsigned wraparound, so a
    // failing value turns up again on the next run.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The upper 53 bits divided by 2^53 give a value in [0, 1) without rounding.
    const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
    // After centring on zero, the scales reach 5e9 (beyond int), 1.5e9, 5000 and 1 in magnitude,
    // so saturation and small fractions are both covered.
    const double scale = (i % 4 == 0) ? 1e10 : (i % 4 == 1) ? 3e9 : (i % 4 == 2) ? 1e4 : 2.0;
    values.push_back((unit - 0.5) * scale);
  }
  values.push_back(kInf);
  values.push_back(-kInf);
  values.push_back(kNaN);
  for (double v : values) {
    ASSERT_EQ(RoundAddHalf(v), reference(v)) << v;
  }
}

TEST(NormalizeLine, CanonicalFormsAndRewrites) {
  struct Case {
    LineEq in;
    LineEq want;
  };
  // The canonical form has b = -1, or a = 1 and b = 0 for a vertical line. A sloped equation is
  // divided by -b: {2, 4, 8} becomes {-0.5, -1, -2}. With {0, 1, -5} that division turns a into
  // -0.0, which the bitwise comparison insists on.
  const Case cases[] = {
      {{0, -1, 5}, {0, -1, 5}},
      {{1, 0, -3}, {1, 0, -3}},
      {{2, 4, 8}, {-0.5, -1, -2}},
      {{4, 0, 8}, {1, 0, 2}},
      {{-1, 0, 7}, {1, 0, -7}},
      {{0, 1, -5}, {-0.0, -1, 5}},
      {{3, -2, 1}, {1.5, -1, 0.5}},
      // Already canonical non-vertical with any a: untouched, even NaN.
      {{kNaN, -1, kInf}, {kNaN, -1, kInf}},
  };
  for (const Case& c : cases) {
    LineEq line = c.in;
    EXPECT_EQ(NormalizeLine(&line), 0);
    ExpectLineBits(line, c.want);
  }
}

TEST(NormalizeLine, RefusesNullAndTheEmptyEquation) {
  EXPECT_EQ(NormalizeLine(nullptr), ERR_BAD_ARG);
  LineEq empty{0, 0, 3};
  EXPECT_EQ(NormalizeLine(&empty), ERR_BAD_ARG);
  // A refused equation is left as it was.
  ExpectLineBits(empty, {0, 0, 3});
  // Negative zeros count as zero, so this equation is empty as well.
  LineEq negZero{-0.0, -0.0, 1};
  EXPECT_EQ(NormalizeLine(&negZero), ERR_BAD_ARG);
}

TEST(LineAt, RoundsHalfAwayAndAnswersZeroOffAxis) {
  // This is y = 0.5x, so x = 1 and x = 3 give 0.5 and 1.5, which round to 1 and 2; the negative
  // side mirrors them.
  const LineEq half{0.5, -1, 0};
  EXPECT_EQ(LineYAtX(half, 1), 1);
  EXPECT_EQ(LineYAtX(half, -1), -1);
  EXPECT_EQ(LineYAtX(half, 3), 2);
  EXPECT_EQ(LineYAtX(half, -3), -2);
  EXPECT_EQ(LineXAtY(half, 1), 2);
  EXPECT_EQ(LineXAtY(half, -2), -4);
  // A vertical line has no single y for a given x, nor a horizontal one a single x for a given y.
  // Both questions are answered with 0, so a caller cannot tell that from a real coordinate of 0.
  EXPECT_EQ(LineYAtX(LineEq{1, 0, -3}, 100), 0);
  EXPECT_EQ(LineXAtY(LineEq{1, 0, -3}, 100), 3);
  EXPECT_EQ(LineXAtY(LineEq{0, -1, 4}, 7), 0);
  EXPECT_EQ(LineYAtX(LineEq{0, -1, 4}, 7), 4);
  // Non-canonical input is normalised on a copy: 2x + 4y + 8 = 0 is y = -0.5x - 2.
  const LineEq raw{2, 4, 8};
  EXPECT_EQ(LineYAtX(raw, 3), -4);   // -3.5
  EXPECT_EQ(LineXAtY(raw, -1), -2);  // x = (-1 + 2) / -0.5
  // The horizontal line FitLine leaves with b = +1 answers like y = 5.
  EXPECT_EQ(LineYAtX(LineEq{0, 1, -5}, 9), 5);
  EXPECT_EQ(LineXAtY(LineEq{0, 1, -5}, 9), 0);
  // The empty equation and unbounded values give defined ints.
  EXPECT_EQ(LineYAtX(LineEq{0, 0, 1}, 5), 0);
  EXPECT_EQ(LineXAtY(LineEq{0, 0, 1}, 5), 0);
  EXPECT_EQ(LineYAtX(LineEq{1e300, -1, 0}, 5), INT_MAX);
  EXPECT_EQ(LineYAtX(LineEq{kNaN, -1, 0}, 5), 0);
  // Here x = -5 / 1e-300, far below the int range.
  EXPECT_EQ(LineXAtY(LineEq{1e-300, -1, 0}, -5), INT_MIN);
}

TEST(LineThroughPoints, VerticalAndSloped) {
  LineEq out;
  ASSERT_EQ(LineThroughPoints(3, 1, 3, 9, &out), 0);
  ExpectLineBits(out, {1, 0, -3});
  // The slope is (5 - 1) / (2 - 0) = 2 and the line meets the y axis at 1.
  ASSERT_EQ(LineThroughPoints(0, 1, 2, 5, &out), 0);
  ExpectLineBits(out, {2, -1, 1});
  // Two equal points define no direction; the answer is the vertical line through them.
  ASSERT_EQ(LineThroughPoints(4, 4, 4, 4, &out), 0);
  ExpectLineBits(out, {1, 0, -4});
  // Differences beyond 32 bits are exact.
  ASSERT_EQ(LineThroughPoints(INT_MIN, INT_MIN, INT_MAX, INT_MAX, &out), 0);
  // Compared by value rather than by bits, so the sign of the zero in c is left open.
  EXPECT_EQ(out.a, 1.0);
  EXPECT_EQ(out.b, -1.0);
  EXPECT_EQ(out.c, 0.0);
  EXPECT_EQ(LineThroughPoints(0, 0, 1, 1, nullptr), ERR_BAD_ARG);
}

// The point lies at origin + distance * direction / length, and only the length of the direction
// segment is divided out, so its position does not matter. Direction (3, 4) has length 5, hence
// distance 10 from (1, 1) adds (6, 8) and gives (7, 9).
TEST(PointAlongDirection, AddHalfRounding) {
  struct Case {
    Segment dir;
    double distance;
    Point origin;
    Point want;
  };
  // A direction of no length returns the origin. Adding one half before truncating makes opposite
  // directions uneven: 2.5 along y gives 3, but -2.5 gives -2.
  const Case cases[] = {
      {{0, 0, 0, 0}, 5.0, {3, 4}, {3, 4}},
      {{0, 0, -1, 0}, 1.7, {0, 0}, {-1, 0}},
      {{0, 0, 1, 0}, 1.7, {0, 0}, {2, 0}},
      {{0, 0, 3, 4}, 10.0, {1, 1}, {7, 9}},
      {{0, 0, 3, 4}, -10.0, {1, 1}, {-4, -6}},  // -5 and -7 exactly, plus one half
      {{5, 5, 5, 9}, 2.5, {0, 0}, {0, 3}},
      {{5, 5, 5, 1}, 2.5, {0, 0}, {0, -2}},
      {{INT_MIN, 0, INT_MAX, 0}, 1e12, {0, 0}, {INT_MAX, 0}},
      {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 2.0, {0, 0}, {1, 1}},
      // A NaN distance rounds to 0 on both axes.
      {{0, 0, 1, 1}, kNaN, {5, 5}, {0, 0}},
  };
  for (const Case& c : cases) {
    // The starting value is no expected result, so an output that was never written is noticed.
    Point out{99, 99};
    ASSERT_EQ(PointAlongDirection(c.dir, c.distance, c.origin, &out), 0);
    EXPECT_EQ(out.x, c.want.x) << c.distance;
    EXPECT_EQ(out.y, c.want.y) << c.distance;
  }
  EXPECT_EQ(PointAlongDirection({0, 0, 1, 0}, 1.0, {0, 0}, nullptr), ERR_BAD_ARG);
}

TEST(SegmentBuilders, ReversePerpendicularParallel) {
  Segment out;
  ASSERT_EQ(ReverseSegment({1, 2, 3, 4}, &out), 0);
  EXPECT_EQ((std::vector<int>{out.x1, out.y1, out.x2, out.y2}), (std::vector<int>{3, 4, 1, 2}));
  // Direction (3, 1) turned a quarter is (-1, 3), which is laid off from the given point (10, 10)
  // and ends at (9, 13).
  ASSERT_EQ(PerpendicularSegment({0, 0, 3, 1}, {10, 10}, &out), 0);
  EXPECT_EQ((std::vector<int>{out.x1, out.y1, out.x2, out.y2}), (std::vector<int>{10, 10, 9, 13}));
  // The direction (3, -2) is kept and only the start moves, so the end is (13, 8).
  ASSERT_EQ(ParallelSegment({1, 1, 4, -1}, {10, 10}, &out), 0);
  EXPECT_EQ((std::vector<int>{out.x1, out.y1, out.x2, out.y2}), (std::vector<int>{10, 10, 13, 8}));
  // The result may overwrite the input record.
  Segment s{0, 0, 3, 1};
  ASSERT_EQ(PerpendicularSegment(s, {0, 0}, &s), 0);
  EXPECT_EQ((std::vector<int>{s.x1, s.y1, s.x2, s.y2}), (std::vector<int>{0, 0, -1, 3}));
  // Ends beyond the int range saturate.
  ASSERT_EQ(ParallelSegment({0, 0, INT_MAX, INT_MIN}, {INT_MAX, INT_MIN}, &out), 0);
  EXPECT_EQ((std::vector<int>{out.x2, out.y2}), (std::vector<int>{INT_MAX, INT_MIN}));
  // The direction is (2147483647, 4294967295). Turned, its x part of -4294967295 saturates, while
  // its y part is exactly INT_MAX and fits.
  ASSERT_EQ(PerpendicularSegment({0, INT_MIN, INT_MAX, INT_MAX}, {0, 0}, &out), 0);
  EXPECT_EQ((std::vector<int>{out.x2, out.y2}), (std::vector<int>{INT_MIN, INT_MAX}));
  EXPECT_EQ(ReverseSegment(s, nullptr), ERR_BAD_ARG);
  EXPECT_EQ(PerpendicularSegment(s, {0, 0}, nullptr), ERR_BAD_ARG);
  EXPECT_EQ(ParallelSegment(s, {0, 0}, nullptr), ERR_BAD_ARG);
}

// The segments stand for the endless lines through them, so a crossing may lie outside both. A
// segment of no length has no direction and is reported like a parallel one.
TEST(IntersectLines, CrossingsRoundingAndParallels) {
  struct Case {
    Segment s1;
    Segment s2;
    int status;
    Point want;
  };
  const Case cases[] = {
      {{0, 0, 2, 0}, {1, -1, 1, 1}, 0, {1, 0}},
      {{0, 0, 4, 0}, {0, 1, 4, 1}, ERR_NOT_FOUND, {}},
      {{0, 0, 0, 0}, {0, 1, 4, 1}, ERR_NOT_FOUND, {}},
      {{3, 3, 3, 3}, {3, 3, 3, 3}, ERR_NOT_FOUND, {}},
      // x = 2.5 and x = -2.5 on the x axis, both orientations of the crossing line.
      {{0, 0, 1, 0}, {2, -1, 3, 1}, 0, {3, 0}},
      {{0, 0, 1, 0}, {3, 1, 2, -1}, 0, {3, 0}},
      {{0, 0, 1, 0}, {-2, -1, -3, 1}, 0, {-3, 0}},
      {{1, 0, 0, 0}, {-3, 1, -2, -1}, 0, {-3, 0}},
      // Crossing at (1/3, 1/3): rounds to (0, 0); at (-4/3, ...) to -1.
      {{0, 0, 1, 1}, {0, 1, 1, -1}, 0, {0, 0}},
      {{0, 0, 3, 0}, {-1, 1, -2, -2}, 0, {-1, 0}},
      // A crossing beyond every segment is still found.
      {{0, 0, 1, 1}, {100, 0, 101, -1}, 0, {50, 50}},
  };
  for (const Case& c : cases) {
    Point out{77, 77};
    EXPECT_EQ(IntersectLines(c.s1, c.s2, &out), c.status);
    if (c.status == 0) {
      EXPECT_EQ(out.x, c.want.x);
      EXPECT_EQ(out.y, c.want.y);
      // A null output is allowed here, unlike in the segment builders: the caller then learns only
      // whether the lines cross.
      EXPECT_EQ(IntersectLines(c.s1, c.s2, nullptr), 0);
    } else {
      // Without a crossing the output keeps its old value.
      EXPECT_EQ(out.x, 77);
      EXPECT_EQ(IntersectLines(c.s1, c.s2, nullptr), c.status);
    }
  }
}

// Lines through far-apart ints, up to the extremes of the int range, where 32- and even 64-bit
// products overflow.
TEST(IntersectLines, FarCoordinatesAreExact) {
  Point out;
  // The diagonals of the whole int square cross at (-0.5, -0.5), rounded away from zero.
  ASSERT_EQ(IntersectLines({INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                           {INT_MIN, INT_MAX, INT_MAX, INT_MIN}, &out),
            0);
  EXPECT_EQ(out.x, -1);
  EXPECT_EQ(out.y, -1);
  // A horizontal and a vertical line far out.
  ASSERT_EQ(IntersectLines({-2000000000, 1999999999, 2000000000, 1999999999},
                           {-1999999998, -2000000000, -1999999998, 2000000000}, &out),
            0);
  EXPECT_EQ(out.x, -1999999998);
  EXPECT_EQ(out.y, 1999999999);
  // Nearly parallel long lines cross far outside the int range: saturated.
  ASSERT_EQ(IntersectLines({0, 0, 2000000000, 0}, {INT_MIN, 1, INT_MAX, 2}, &out), 0);
  // The second line rises by 1 over 4294967295 columns, so it reaches y = 0 at x = INT_MIN -
  // 4294967295, well below the range. The y coordinate is still exact.
  EXPECT_EQ(out.x, INT_MIN);
  EXPECT_EQ(out.y, 0);
  ASSERT_EQ(IntersectLines({0, 0, 1, 0}, {0, 1, 2000000000, 0}, &out), 0);
  // This crossing is far away but within range, so it must come out exactly and not saturated.
  EXPECT_EQ(out.x, 2000000000);
  // Exactly parallel far lines.
  EXPECT_EQ(IntersectLines({INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 1, 1, 2}, nullptr),
            ERR_NOT_FOUND);
}

TEST(IntersectLines, FastAndWidePathsAgree) {
  // Just inside and just outside the 64-bit fast range the results must match a shifted copy.
  const int base[] = {0, 524287, 524288, 524289, 1 << 24};
  // The offsets sit on both sides of 2^19 and well past it. Moving both lines by the same amount
  // must only move the crossing.
  for (int off : base) {
    Point out;
    ASSERT_EQ(IntersectLines({off, off, off + 2, off}, {off + 1, off - 1, off + 2, off + 1}, &out),
              0);
    // The crossing is (off + 1.5, off): rounds away from zero.
    EXPECT_EQ(out.x, off + 2) << off;
    EXPECT_EQ(out.y, off);
    // The same figure mirrored through the origin crosses at (-off - 1.5, -off), which has to
    // round to -off - 2.
    ASSERT_EQ(IntersectLines({-off, -off, -off - 2, -off}, {-off - 1, -off + 1, -off - 2, -off - 1},
                             &out),
              0);
    EXPECT_EQ(out.x, -off - 2) << off;
    EXPECT_EQ(out.y, -off);
  }
}

TEST(IntersectLineEqs, CrossingsAndParallels) {
  Point out{5, 5};
  EXPECT_EQ(IntersectLineEqs({1, -1, 0}, {2, -2, 4}, &out), ERR_NOT_FOUND);
  EXPECT_EQ(IntersectLineEqs({1, 0, -3}, {2, 0, 1}, &out), ERR_NOT_FOUND);
  // An equation with a and b both zero describes no line, so it crosses nothing.
  EXPECT_EQ(IntersectLineEqs({0, 0, 1}, {1, -1, 0}, &out), ERR_NOT_FOUND);
  EXPECT_EQ(out.x, 5);
  // A null output asks only whether there is a crossing.
  EXPECT_EQ(IntersectLineEqs({1, -1, 0}, {-1, -1, 0}, nullptr), 0);
  ASSERT_EQ(IntersectLineEqs({1, 0, -3}, {0.5, -1, 1}, &out), 0);
  EXPECT_EQ(out.x, 3);
  EXPECT_EQ(out.y, 3);  // 2.5 away from zero
  ASSERT_EQ(IntersectLineEqs({0.5, -1, 1}, {1, 0, 3}, &out), 0);
  EXPECT_EQ(out.x, -3);
  EXPECT_EQ(out.y, -1);  // -0.5 away from zero
  ASSERT_EQ(IntersectLineEqs({1, -1, 0}, {-1, -1, 5}, &out), 0);
  EXPECT_EQ(out.x, 3);  // 2.5
  EXPECT_EQ(out.y, 3);
  // FitLine's horizontal form b = +1 meets a vertical line.
  ASSERT_EQ(IntersectLineEqs({0, 1, -5}, {1, 0, -2}, &out), 0);
  EXPECT_EQ(out.x, 2);
  EXPECT_EQ(out.y, 5);
  // Not finite: no crossing reported, output untouched.
  out = Point{9, 9};
  EXPECT_EQ(IntersectLineEqs({kNaN, -1, 0}, {1, -1, 0}, &out), ERR_NOT_FOUND);
  EXPECT_EQ(IntersectLineEqs({1, -1, kInf}, {2, -1, 0}, &out), ERR_NOT_FOUND);
  EXPECT_EQ(out.x, 9);
  // Finite but far: saturated.
  ASSERT_EQ(IntersectLineEqs({1, -1, 0}, {1.0 + 1e-12, -1, 1}, &out), 0);
  // The slopes differ by 1e-12 and the offsets by 1, so the crossing is near x = -1e12.
  EXPECT_EQ(out.x, INT_MIN);
  EXPECT_EQ(out.y, INT_MIN);
}

// The corner C is where the lines through both segments cross, and F1 and F2 are the ends farther
// from it. The result runs from C to the point B that divides F1-F2 in the ratio of the arm
// lengths: B = (d2 * F1 + d1 * F2) / (d1 + d2), rounded half away from zero. Segments need not
// touch the corner.
TEST(BisectorSegment, HalvesTheCornerAngle) {
  Segment out;
  ASSERT_EQ(BisectorSegment({0, 0, 4, 0}, {0, 0, 0, 4}, &out), 0);
  EXPECT_EQ((std::vector<int>{out.x1, out.y1, out.x2, out.y2}), (std::vector<int>{0, 0, 2, 2}));
  // Far ends are taken whichever way the segments run.
  ASSERT_EQ(BisectorSegment({4, 0, 0, 0}, {0, 4, 0, 0}, &out), 0);
  EXPECT_EQ((std::vector<int>{out.x1, out.y1, out.x2, out.y2}), (std::vector<int>{0, 0, 2, 2}));
  // Unequal arms: F1 = (8, 0), F2 = (0, 2), B = (2*8 + 0, 0 + 8*2) / 10 = (1.6, 1.6).
  ASSERT_EQ(BisectorSegment({0, 0, 8, 0}, {0, 2, 0, 1}, &out), 0);
  EXPECT_EQ((std::vector<int>{out.x1, out.y1, out.x2, out.y2}), (std::vector<int>{0, 0, 2, 2}));
  // Equal distances take (x2, y2): s1 from (-3, 0) to (3, 0) around C = (0, 0); F1 = (3, 0).
  // With s2 (0, 0)-(0, -3): B = (3*3 + 3*0, 3*0 + 3*-3) / 6 = (1.5, -1.5) -> (2, -2).
  ASSERT_EQ(BisectorSegment({-3, 0, 3, 0}, {0, 0, 0, -3}, &out), 0);
  EXPECT_EQ((std::vector<int>{out.x1, out.y1, out.x2, out.y2}), (std::vector<int>{0, 0, 2, -2}));
  // Parallel segments form no corner.
  EXPECT_EQ(BisectorSegment({0, 0, 4, 0}, {0, 1, 4, 1}, &out), ERR_NOT_FOUND);
  EXPECT_EQ(BisectorSegment({0, 0, 4, 0}, {0, 0, 0, 4}, nullptr), ERR_BAD_ARG);
}

TEST(Distances, SquaredExactOrSaturated) {
  struct Case {
    Point p;
    Point q;
    int squared;
    double distance;
  };
  // 46340 squared is 2147395600 and still fits an int; 46341 squared does not, so the squared
  // distance saturates. Distance must therefore not be derived from that int, as it still returns
  // 46341. With (32768, 32768) the square is 2^31, one past INT_MAX.
  const Case cases[] = {
      {{0, 0}, {3, 4}, 25, 5.0},
      {{-1, -1}, {2, 3}, 25, 5.0},
      {{7, 7}, {7, 7}, 0, 0.0},
      {{0, 0}, {46340, 0}, 2147395600, 46340.0},
      {{0, 0}, {46341, 0}, INT_MAX, 46341.0},
      {{0, 0}, {32768, 32768}, INT_MAX, std::sqrt(2.0) * 32768},
      {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, INT_MAX, std::sqrt(2.0) * 4294967295.0},
      {{INT_MIN, 0}, {INT_MAX, 0}, INT_MAX, 4294967295.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DistanceSquared(c.p, c.q), c.squared);
    EXPECT_DOUBLE_EQ(Distance(c.p, c.q), c.distance);
  }
}

// The result is the squared cross product over the squared length. For direction (3, 4) and point
// (4, -3) the product is 3 * -3 - 4 * 4 = -25, giving 625 / 25 = 25.
TEST(PointLineDistanceSquared, CrossProductOverLength) {
  EXPECT_EQ(PointLineDistanceSquared({0, 0, 10, 0}, {5, 3}), 9.0);
  // The point lies beyond the end of the segment, yet the distance is still taken to the endless
  // line.
  EXPECT_EQ(PointLineDistanceSquared({0, 0, 10, 0}, {-50, -3}), 9.0);
  EXPECT_EQ(PointLineDistanceSquared({0, 0, 3, 4}, {4, -3}), 25.0);
  EXPECT_EQ(PointLineDistanceSquared({0, 0, 1, 1}, {1, 0}), 0.5);
  EXPECT_EQ(PointLineDistanceSquared({2, 2, 2, 9}, {2, 100}), 0.0);
  // A segment of no length: the squared distance to its point.
  EXPECT_EQ(PointLineDistanceSquared({1, 1, 1, 1}, {4, 5}), 25.0);
  EXPECT_EQ(PointLineDistanceSquared({1, 1, 1, 1}, {1, 1}), 0.0);
  // Far values stay finite and exact where doubles allow.
  EXPECT_EQ(PointLineDistanceSquared({INT_MIN, 0, INT_MAX, 0}, {0, INT_MIN}),
            4611686018427387904.0);
}

// This is dot^2 / (|u|^2 * |v|^2). Squaring drops the sign, so opposite directions give 1 just as
// equal ones do: (2, 2) and (-1, -1) give 16 / (8 * 2).
TEST(CosineSquared, DirectionsAndZeroVectors) {
  EXPECT_EQ(CosineSquared(1, 0, 0, 1), 0.0);
  EXPECT_EQ(CosineSquared(2, 2, -1, -1), 1.0);
  EXPECT_EQ(CosineSquared(3, 0, -5, 0), 1.0);
  EXPECT_EQ(CosineSquared(1, 1, 1, 0), 0.5);
  // A zero vector has no direction and counts as parallel to anything, which also avoids dividing
  // by zero.
  EXPECT_EQ(CosineSquared(0, 0, 1, 0), 1.0);
  EXPECT_EQ(CosineSquared(1, 0, 0, 0), 1.0);
  EXPECT_EQ(CosineSquared(0, 0, 0, 0), 1.0);
  EXPECT_EQ(CosineSquared(INT_MIN, INT_MIN, INT_MIN, INT_MIN), 1.0);
  EXPECT_EQ(CosineSquared(INT_MIN, 0, 0, INT_MAX), 0.0);
  EXPECT_DOUBLE_EQ(CosineSquared(INT_MAX, INT_MAX, INT_MAX, 0), 0.5);
}

// With xOnY zero the fit is y as a function of x, otherwise x as a function of y. If the
// independent coordinate does not vary there is no slope, and the line through that constant
// coordinate is returned instead.
TEST(FitLine, BothAxesAndDegenerateSets) {
  struct Case {
    std::vector<Point> points;
    int xOnY;
    LineEq want;
  };
  // A flat set fitted as x on y gives {0, 1, -5}, which is left with b = +1. Callers that compare
  // or combine fits must accept this form beside the canonical {0, -1, 5}.
  const Case cases[] = {
      {{{0, 5}, {3, 5}, {7, 5}}, 1, {0, 1, -5}},
      {{{2, 0}, {2, 3}}, 0, {1, 0, -2}},
      {{{0, 5}, {3, 5}, {7, 5}}, 0, {0, -1, 5}},
      {{{2, 0}, {2, 3}}, 1, {1, 0, -2}},
      {{{4, 7}}, 0, {1, 0, -4}},
      {{{4, 7}}, 1, {0, 1, -7}},
      {{{0, 1}, {1, 3}, {2, 5}}, 0, {2, -1, 1}},
      {{{0, 1}, {1, 3}, {2, 5}}, 1, {2, -1, 1}},
      {{{1, 0}, {1, 1}, {2, 2}, {2, 3}}, 1, {}},  // checked below
  };
  for (const Case& c : cases) {
    // The expected coefficients of this set are not exact in binary, so they are computed below
    // instead of written in the table.
    if (c.points.size() == 4) {
      continue;
    }
    LineEq out;
    ASSERT_EQ(FitLine(c.points.data(), static_cast<int>(c.points.size()), c.xOnY, &out), 0);
    ExpectLineBits(out, c.want);
  }
  // x on y through (1,0),(1,1),(2,2),(2,3): k = 0.4, x = 0.4y + 0.9, normalised.
  const Point pts[] = {{1, 0}, {1, 1}, {2, 2}, {2, 3}};
  LineEq out;
  // The flag 7 shows that a value other than 1 also selects x on y.
  ASSERT_EQ(FitLine(pts, 4, 7, &out), 0);
  // Both means are 1.5. The products of the deviations sum to 2 and the squared deviations of y to
  // 5.
  const double k = 2.0 / 5.0;
  // Written as -x + k*y + (1.5 - 1.5k) = 0 and passed through NormalizeLine, so that it is rounded
  // the same way as the fit and can match bit for bit.
  LineEq want{-1, k, 1.5 - k * 1.5};
  NormalizeLine(&want);
  ExpectLineBits(out, want);
  EXPECT_EQ(FitLine(nullptr, 3, 0, &out), ERR_BAD_ARG);
  // A fit needs at least one point.
  EXPECT_EQ(FitLine(pts, 0, 0, &out), ERR_BAD_ARG);
  EXPECT_EQ(FitLine(pts, 4, 0, nullptr), ERR_BAD_ARG);
}

TEST(FitLine, SumsWiderThanInt) {
  // Three times INT_MAX is 6442450941, so sums kept in an int would overflow. The points coincide,
  // which gives the vertical line through them.
  const Point pts[] = {{INT_MAX, INT_MAX}, {INT_MAX, INT_MAX}, {INT_MAX, INT_MAX}};
  LineEq out;
  ASSERT_EQ(FitLine(pts, 3, 0, &out), 0);
  ExpectLineBits(out, {1, 0, -2147483647.0});
  ASSERT_EQ(FitLineBest(pts, 3, &out), 0);
  ExpectLineBits(out, {1, 0, -2147483647.0});
}

// The y-on-x fit is made first and gives way only to a strictly smaller error. The single point
// shows which one was kept: y on x yields {1, 0, -4}, while x on y would yield {0, 1, -7}.
TEST(FitLineBest, KeepsTheFirstFitOnTies) {
  LineEq out;
  const Point single[] = {{4, 7}};
  ASSERT_EQ(FitLineBest(single, 1, &out), 0);
  ExpectLineBits(out, {1, 0, -4});
  const Point flat[] = {{0, 2}, {5, 2}, {9, 2}};
  ASSERT_EQ(FitLineBest(flat, 3, &out), 0);
  // The sign of b tells the fits apart here, as x on y would have left b = +1.
  ExpectLineBits(out, {0, -1, 2});
  const Point upright[] = {{3, 0}, {3, 5}, {3, 9}};
  ASSERT_EQ(FitLineBest(upright, 3, &out), 0);
  ExpectLineBits(out, {1, 0, -3});
  // Exact line y = 2x + 1: both fits have zero error, the first is kept.
  const Point exact[] = {{0, 1}, {1, 3}, {2, 5}};
  ASSERT_EQ(FitLineBest(exact, 3, &out), 0);
  ExpectLineBits(out, {2, -1, 1});
  EXPECT_EQ(FitLineBest(nullptr, 1, &out), ERR_BAD_ARG);
  EXPECT_EQ(FitLineBest(exact, -1, &out), ERR_BAD_ARG);
  EXPECT_EQ(FitLineBest(exact, 3, nullptr), ERR_BAD_ARG);
}

TEST(FitLineBest, ChoosesTheSmallerAbsoluteError) {
  // Nearly vertical points: x on y fits better.
  const Point steep[] = {{0, 0}, {1, 10}, {0, 20}, {1, 30}, {0, 40}};
  LineEq out;
  // Fitted as y on x the line is y = 20 and the distances add up to 60; as x on y it is x = 0.4
  // and they add up to 2.4.
  ASSERT_EQ(FitLineBest(steep, 5, &out), 0);
  LineEq viaY;
  ASSERT_EQ(FitLine(steep, 5, 1, &viaY), 0);
  ExpectLineBits(out, viaY);
  // Nearly horizontal points: y on x fits better.
  const Point shallow[] = {{0, 0}, {10, 1}, {20, 0}, {30, 1}, {40, 0}};
  // These are the steep points with their coordinates swapped, so the choice must swap too.
  ASSERT_EQ(FitLineBest(shallow, 5, &out), 0);
  LineEq viaX;
  ASSERT_EQ(FitLine(shallow, 5, 0, &viaX), 0);
  ExpectLineBits(out, viaX);
}

#ifdef __SIZEOF_INT128__
// Exact references on the native 128-bit type, over random ints of every magnitude: both the
// 64-bit path and the hand-written 128-bit path of the crossing must give the same bits.
__extension__ typedef __int128 i128;

// The limits are checked in the wide type before the cast narrows the value.
int Saturate(i128 v) {
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// Rounds p / d half away from zero without leaving integers, using (2p + d) / (2d) or (2p - d) /
// (2d) by the sign of the quotient; integer division then truncates towards zero. For 5 / 2 that
// is 12 / 4 = 3, and for -5 / 2 it is -12 / 4 = -3. The divisor must not be zero.
i128 HalfAwayQuotient(i128 p, i128 d) {
  const i128 twoP = 2 * p;
  const bool same = (twoP >= 0 && d > 0) || (twoP <= 0 && d < 0);
  return (same ? twoP + d : twoP - d) / (2 * d);
}

// A seeded generator, so a failing case can be repeated by running the test again.
class RandomInts {
 public:
  explicit RandomInts(unsigned long long seed) : state_(seed) {}
  // Mixed magnitudes: small, around the 64-bit path limit, and anywhere in the int range.
  int Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    const unsigned bits = static_cast<unsigned>(state_ >> 33);
    // The shift comes from other bits of the state than the value does. Each step halves the
    // value, so small coordinates turn up about as often as large ones.
    const int shift = static_cast<int>((state_ >> 28) % 32);
    const int v = static_cast<int>(bits) >> shift;
    return v;
  }

 private:
  unsigned long long state_;
};

TEST(IntegerReference, IntersectLinesMatchesExactArithmetic) {
  RandomInts rnd(99);
  int crossed = 0;
  for (int i = 0; i < 25000; ++i) {
    // Elements of a braced list are evaluated left to right, so the order of the draws, and with
    // it the test data, is fixed.
    const Segment s1{rnd.Next(), rnd.Next(), rnd.Next(), rnd.Next()};
    Segment s2{rnd.Next(), rnd.Next(), rnd.Next(), rnd.Next()};
    if (i % 7 == 0) {
      // The same line run backwards: never a crossing.
      s2 = Segment{s1.x2, s1.y2, s1.x1, s1.y1};
    }
    // Widened before subtracting, as the difference of two ints may need 33 bits.
    const i128 dx1 = static_cast<i128>(s1.x2) - s1.x1;
    const i128 dy1 = static_cast<i128>(s1.y2) - s1.y1;
    const i128 dx2 = static_cast<i128>(s2.x2) - s2.x1;
    const i128 dy2 = static_cast<i128>(s2.y2) - s2.y1;
    // The cross product of the directions; it is zero for parallel lines and for a segment of no
    // length.
    const i128 d = dx1 * dy2 - dy1 * dx2;
    Point out{0, 0};
    const int status = IntersectLines(s1, s2, &out);
    if (d == 0) {
      ASSERT_EQ(status, ERR_NOT_FOUND);
      continue;
    }
    ++crossed;
    ASSERT_EQ(status, 0);
    // The crossing is the start of s1 plus n / d times its direction. Below, both terms are put
    // over the common divisor d, so that only one rounding takes place.
    const i128 n =
        (static_cast<i128>(s2.x1) - s1.x1) * dy2 - (static_cast<i128>(s2.y1) - s1.y1) * dx2;
    ASSERT_EQ(out.x, Saturate(HalfAwayQuotient(d * s1.x1 + n * dx1, d)))
        << s1.x1 << " " << s1.y1 << " " << s1.x2 << " " << s1.y2 << " / " << s2.x1 << " " << s2.y1
        << " " << s2.x2 << " " << s2.y2;
    ASSERT_EQ(out.y, Saturate(HalfAwayQuotient(d * s1.y1 + n * dy1, d)));
  }
  // Guards against a run in which nearly all pairs are parallel and the exact comparison is hardly
  // reached.
  EXPECT_GT(crossed, 12000);
}

TEST(IntegerReference, ProductsMatchExactArithmetic) {
  RandomInts rnd(7);
  for (int i = 0; i < 30000; ++i) {
    const Point p{rnd.Next(), rnd.Next()};
    const Point q{rnd.Next(), rnd.Next()};
    const i128 dx = static_cast<i128>(q.x) - p.x;
    const i128 dy = static_cast<i128>(q.y) - p.y;
    const i128 d2 = dx * dx + dy * dy;
    ASSERT_EQ(DistanceSquared(p, q), d2 > INT_MAX ? INT_MAX : static_cast<int>(d2));
    const Segment s{p.x, p.y, q.x, q.y};
    const Point r{rnd.Next(), rnd.Next()};
    // A segment of no length would divide by zero here; the fixed cases above cover it.
    if (d2 != 0) {
      const i128 k = dx * (static_cast<i128>(r.y) - p.y) - dy * (static_cast<i128>(r.x) - p.x);
      const double kd = static_cast<double>(k);
      // Exact equality of doubles holds only if the function rounds at the same steps: the product
      // once, its square, the squared length, then the quotient. Reordering that arithmetic can
      // break this check without being less accurate.
      ASSERT_EQ(PointLineDistanceSquared(s, r), kd * kd / static_cast<double>(d2));
    }
    const int ux = rnd.Next(), uy = rnd.Next(), vx = rnd.Next(), vy = rnd.Next();
    const i128 dot = static_cast<i128>(ux) * vx + static_cast<i128>(uy) * vy;
    const i128 lu = static_cast<i128>(ux) * ux + static_cast<i128>(uy) * uy;
    const i128 lv = static_cast<i128>(vx) * vx + static_cast<i128>(vy) * vy;
    // Zero vectors have a defined answer of 1.0, which this formula cannot produce.
    if (lu != 0 && lv != 0) {
      const double dd = static_cast<double>(dot);
      ASSERT_EQ(CosineSquared(ux, uy, vx, vy),
                dd * dd / (static_cast<double>(lu) * static_cast<double>(lv)));
    }
  }
}
#endif

}  // namespace
}  // namespace dm

namespace dm {
namespace {

// The corners may be listed in either direction. Points on the boundary count as inside: (0, 0) is
// a corner, and (5, 0.5) lies exactly on the edge from (0, 0) to (10, 1), while (5, -0.1) falls
// just outside it.
TEST(InsideConvexQuadTest, EitherWindingEdgesAndOutside) {
  const double xs[4] = {0.0, 10.0, 12.0, 1.0};
  const double ys[4] = {0.0, 1.0, 9.0, 10.0};
  const double rx[4] = {1.0, 12.0, 10.0, 0.0};  // the same quadrilateral the other way round
  const double ry[4] = {10.0, 9.0, 1.0, 0.0};
  struct Case {
    double x, y;
    bool inside;
  };
  const Case cases[] = {{5.0, 5.0, true},   {0.0, 0.0, true},   {5.0, 0.5, true},
                        {5.0, -0.1, false}, {13.0, 5.0, false}, {-1.0, 5.0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(InsideConvexQuad(xs, ys, c.x, c.y), c.inside) << c.x << ", " << c.y;
    EXPECT_EQ(InsideConvexQuad(rx, ry, c.x, c.y), c.inside) << c.x << ", " << c.y;
  }
}

}  // namespace
}  // namespace dm
