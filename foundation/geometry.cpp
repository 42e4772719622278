/*
 * Computes crossings, distances, derived segments and line fits from integer points, widening to
 * 64 or 128 bits where the arithmetic on coordinate differences could overflow an int. Lines come
 * in two forms: segments, which stand for the infinite line through their end points, and
 * equations a*x + b*y + c = 0, which NormalizeLine brings to y = a*x + c or x = -c before they are
 * evaluated or crossed. Rounded results beyond the int range saturate instead of wrapping. The
 * functions share no state and report failure through their status.
 */
#include "foundation/geometry.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace dm {
namespace {

using std::int64_t;
using std::uint64_t;

// A signed 128-bit integer in two's complement, for the few products of coordinate differences
// that can exceed 64 bits. Written out by hand because 32-bit targets have no native 128-bit type.
struct Wide {
  // The top bit of hi is the sign of the whole number; lo is plain unsigned.
  uint64_t hi;
  uint64_t lo;
};

// Extends the sign by filling hi with ones for a negative v: -3 becomes hi = 2^64 - 1, lo = 2^64 -
// 3.
Wide WideFrom(int64_t v) {
  return Wide{v < 0 ? ~0ULL : 0ULL, static_cast<uint64_t>(v)};
}

bool WideNegative(Wide v) {
  return (v.hi >> 63) != 0;
}

bool WideIsZero(Wide v) {
  return v.hi == 0 && v.lo == 0;
}

Wide WideAdd(Wide a, Wide b) {
  Wide r;
  r.lo = a.lo + b.lo;
  // Unsigned addition wraps, so a low sum smaller than one of its operands means that a carry went
  // out.
  r.hi = a.hi + b.hi + (r.lo < a.lo ? 1 : 0);
  return r;
}

Wide WideNeg(Wide a) {
  return WideAdd(Wide{~a.hi, ~a.lo}, Wide{0, 1});
}

Wide WideSub(Wide a, Wide b) {
  return WideAdd(a, WideNeg(b));
}

// The full 128-bit product of two unsigned 64-bit values.
Wide MulU64(uint64_t a, uint64_t b) {
  const uint64_t a0 = a & 0xFFFFFFFFULL;
  const uint64_t a1 = a >> 32;
  const uint64_t b0 = b & 0xFFFFFFFFULL;
  const uint64_t b1 = b >> 32;
  const uint64_t p00 = a0 * b0;
  const uint64_t p01 = a0 * b1;
  const uint64_t p10 = a1 * b0;
  const uint64_t p11 = a1 * b1;
  // Collects what lands in bits 32 to 63. Three terms below 2^32 cannot overflow 64 bits, and what
  // exceeds 32 bits is carried into hi through mid >> 32.
  const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFULL) + (p10 & 0xFFFFFFFFULL);
  Wide r;
  r.lo = (p00 & 0xFFFFFFFFULL) | (mid << 32);
  r.hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  return r;
}

// Product modulo 2^128, which is the exact signed product whenever that fits.
Wide WideMul(Wide a, Wide b) {
  Wide r = MulU64(a.lo, b.lo);
  // The cross terms only reach the upper half, and a.hi * b.hi falls wholly outside 128 bits. For
  // -1 * 3 the low product gives hi = 2 and lo = 2^64 - 3; adding a.hi * b.lo, which is -3 modulo
  // 2^64, makes hi -1, and the pair reads -3.
  r.hi += a.hi * b.lo + a.lo * b.hi;
  return r;
}

int SaturateInt64(int64_t v) {
  if (v > INT_MAX) {
    return INT_MAX;
  }
  if (v < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(v);
}

// Valid for magnitudes only: a negative value would compare as a huge one because of its top bit.
bool WideLessUnsigned(Wide a, Wide b) {
  return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo);
}

// The quotient num / den truncated toward zero and saturated at the int range; den is never
// zero here. Quotients of 2^32 or more saturate either way, so 32 bits of long division
// suffice for the rest.
int SaturatedQuotient(Wide num, Wide den) {
  const bool negative = WideNegative(num) != WideNegative(den);
  const Wide n = WideNegative(num) ? WideNeg(num) : num;
  const Wide d = WideNegative(den) ? WideNeg(den) : den;
  // This is d * 2^32, and it loses nothing as long as d is below 2^96. The divisor here is twice a
  // determinant of coordinate differences, which stays below 2^66.
  const Wide dShifted{(d.hi << 32) | (d.lo >> 32), d.lo << 32};
  if (!WideLessUnsigned(n, dShifted)) {
    return negative ? INT_MIN : INT_MAX;
  }
  // Starts with n / 2^32, which is less than d after the test above. Each step brings down one
  // more bit of n, and since r was below d it is then below 2d, so one subtraction at most
  // restores r < d. For 7 / 2 the last three bits 1, 1, 1 give quotient bits 0, 1, 1, which is 3.
  Wide r{n.hi >> 32, (n.hi << 32) | (n.lo >> 32)};
  uint64_t q = 0;
  for (int bit = 31; bit >= 0; --bit) {
    r = Wide{(r.hi << 1) | (r.lo >> 63), (r.lo << 1) | ((n.lo >> bit) & 1)};
    q <<= 1;
    if (!WideLessUnsigned(r, d)) {
      r = WideSub(r, d);
      q |= 1;
    }
  }
  const int64_t signedQ = negative ? -static_cast<int64_t>(q) : static_cast<int64_t>(q);
  return SaturateInt64(signedQ);
}

// Converts the magnitude and restores the sign afterwards; 18446744073709551616.0 is 2^64, the
// weight of hi.
double WideToDouble(Wide v) {
  const bool negative = WideNegative(v);
  const Wide m = negative ? WideNeg(v) : v;
  // Below 2^64 the conversion is a single correctly rounded step; above, two roundings are
  // accepted (no coordinate of an image comes near).
  const double d =
      m.hi == 0 ? static_cast<double>(m.lo)
                : static_cast<double>(m.hi) * 18446744073709551616.0 + static_cast<double>(m.lo);
  return negative ? -d : d;
}

// dx^2 + dy^2 exactly, for differences of two ints (each below 2^32 in magnitude).
Wide SumOfSquares(int64_t dx, int64_t dy) {
  // Each magnitude is below 2^32, so its square fits in lo alone; the sum of the two may need a
  // 65th bit, which WideAdd carries into hi.
  const uint64_t ax = static_cast<uint64_t>(dx < 0 ? -dx : dx);
  const uint64_t ay = static_cast<uint64_t>(dy < 0 ? -dy : dy);
  return WideAdd(Wide{0, ax * ax}, Wide{0, ay * ay});
}

Wide SquaredDistanceWide(Point p, Point q) {
  return SumOfSquares(static_cast<int64_t>(q.x) - p.x, static_cast<int64_t>(q.y) - p.y);
}

// Half-away-from-zero quotient p / d of the crossing formula, by the integer rule
// (2p + d) / (2d) for same signs and (2p - d) / (2d) otherwise.
int64_t RoundedQuotient64(int64_t p, int64_t d) {
  // Integer division truncates toward zero, so half the divisor is first added away from zero. For
  // 7 / 2 this is (14 + 2) / 4 = 4, and for -7 / 2 it is (-14 - 2) / 4 = -4.
  const int64_t twoP = 2 * p;
  const bool sameSign = (twoP >= 0 && d > 0) || (twoP <= 0 && d < 0);
  return (sameSign ? twoP + d : twoP - d) / (2 * d);
}

// Follows the same rule as RoundedQuotient64 on 128-bit values, with the result saturated at the
// int range.
int RoundedQuotientWide(Wide p, Wide d) {
  const Wide twoP = WideAdd(p, p);
  const bool dPositive = !WideNegative(d) && !WideIsZero(d);
  const bool twoPNonNegative = !WideNegative(twoP);
  const bool twoPNonPositive = WideNegative(twoP) || WideIsZero(twoP);
  const bool sameSign = (twoPNonNegative && dPositive) || (twoPNonPositive && WideNegative(d));
  return SaturatedQuotient(sameSign ? WideAdd(twoP, d) : WideSub(twoP, d), WideAdd(d, d));
}

// Coordinates this small keep every intermediate of the crossing formula below 2^63.
constexpr int64_t FAST_CROSSING_LIMIT = 1 << 19;

bool Small(int v) {
  return v >= -FAST_CROSSING_LIMIT && v <= FAST_CROSSING_LIMIT;
}

// The limits are tested before the cast because converting a double outside the int range, or a
// NaN, is undefined behaviour. NaN is the one value that differs from itself.
int RoundTruncated(double t) {
  if (t != t) {
    return 0;
  }
  if (t >= 2147483647.0) {
    return INT_MAX;
  }
  if (t <= -2147483648.0) {
    return INT_MIN;
  }
  return static_cast<int>(t);
}

}  // namespace

// The half takes the sign of v, so 2.5 gives 3 and -2.5 gives -3; NaN gives 0.
int RoundHalfAway(double v) {
  if (v != v) {
    return 0;
  }
  return RoundTruncated(std::trunc(v > 0 ? v + 0.5 : v - 0.5));
}

// Adds the half whatever the sign and then truncates toward zero, so negative values differ from
// RoundHalfAway: -2.5 becomes -2 here, not -3.
int RoundAddHalfFar(double v) {
  if (v != v) {
    return 0;
  }
  return RoundTruncated(std::trunc(v + 0.5));
}

// Leaves b = -1, so that y = a*x + c, or for a vertical line a = 1 and b = 0, so that x = -c. For
// 2x + 4y - 8 = 0 it gives a = -0.5, b = -1, c = 2.
int NormalizeLine(LineEq* line) {
  if (line == nullptr) {
    return ERR_BAD_ARG;
  }
  if (line->b == -1.0) {
    return 0;
  }
  if (line->b != 0.0) {
    // a and c must be divided before b is overwritten.
    line->a = -(line->a / line->b);
    line->c = -(line->c / line->b);
    line->b = -1.0;
    return 0;
  }
  if (line->a == 1.0) {
    return 0;
  }
  // a = b = 0 describes no line at all; it is refused and left as it was.
  if (line->a == 0.0) {
    return ERR_BAD_ARG;
  }
  line->c = line->c / line->a;
  line->a = 1.0;
  return 0;
}

// Works on its own copy, so the caller's line keeps its form. A horizontal line has no single x
// and yields 0, which looks like an ordinary result, so callers that care must rule that case out
// first.
int LineXAtY(LineEq line, int y) {
  NormalizeLine(&line);
  if (line.a == 0.0) {
    return 0;
  }
  if (line.b == 0.0) {
    return RoundHalfAway(-line.c);
  }
  return RoundHalfAway((static_cast<double>(y) - line.c) / line.a);
}

// The counterpart of LineXAtY: here the vertical line is the one that yields 0.
int LineYAtX(LineEq line, int x) {
  NormalizeLine(&line);
  if (line.b == 0.0) {
    return 0;
  }
  return RoundHalfAway(line.a * static_cast<double>(x) + line.c);
}

int LineThroughPoints(int x1, int y1, int x2, int y2, LineEq* out) {
  if (out == nullptr) {
    return ERR_BAD_ARG;
  }
  const int64_t dx = static_cast<int64_t>(x2) - x1;
  // Equal x values also cover two coinciding points, which therefore give a vertical line and no
  // error.
  if (dx == 0) {
    *out = LineEq{1.0, 0.0, -static_cast<double>(x1)};
    return 0;
  }
  const double a = static_cast<double>(static_cast<int64_t>(y2) - y1) / static_cast<double>(dx);
  *out = LineEq{a, -1.0, static_cast<double>(y1) - a * static_cast<double>(x1)};
  return 0;
}

int PointAlongDirection(Segment direction, double distance, Point origin, Point* out) {
  if (out == nullptr) {
    return ERR_BAD_ARG;
  }
  const int64_t dx = static_cast<int64_t>(direction.x2) - direction.x1;
  const int64_t dy = static_cast<int64_t>(direction.y2) - direction.y1;
  if (dx == 0 && dy == 0) {
    *out = origin;
    return 0;
  }
  const double length = std::sqrt(WideToDouble(SumOfSquares(dx, dy)));
  // t is the distance as a multiple of the direction's length. With direction (0,0)-(3,4),
  // distance 10 and origin (1,1), the length is 5, t is 2 and the point is (7,9); a negative
  // distance steps backwards.
  const double t = distance / length;
  const double x = static_cast<double>(origin.x) + static_cast<double>(dx) * t;
  const double y = static_cast<double>(origin.y) + static_cast<double>(dy) * t;
  *out = Point{RoundAddHalf(x), RoundAddHalf(y)};
  return 0;
}

int ReverseSegment(Segment s, Segment* out) {
  if (out == nullptr) {
    return ERR_BAD_ARG;
  }
  *out = Segment{s.x2, s.y2, s.x1, s.y1};
  return 0;
}

// Starts at p and turns the direction (dx, dy) into (-dy, dx), keeping its length unless an end
// coordinate saturates. For (0,0)-(3,1) and p = (5,5) the result ends at (4,8).
int PerpendicularSegment(Segment s, Point p, Segment* out) {
  if (out == nullptr) {
    return ERR_BAD_ARG;
  }
  const int64_t dx = static_cast<int64_t>(s.x2) - s.x1;
  const int64_t dy = static_cast<int64_t>(s.y2) - s.y1;
  *out = Segment{p.x, p.y, SaturateInt64(p.x - dy), SaturateInt64(p.y + dx)};
  return 0;
}

// Carries the offset of s over to p, with the same length and sense unless an end coordinate
// saturates.
int ParallelSegment(Segment s, Point p, Segment* out) {
  if (out == nullptr) {
    return ERR_BAD_ARG;
  }
  const int64_t dx = static_cast<int64_t>(s.x2) - s.x1;
  const int64_t dy = static_cast<int64_t>(s.y2) - s.y1;
  *out = Segment{p.x, p.y, SaturateInt64(p.x + dx), SaturateInt64(p.y + dy)};
  return 0;
}

// Solves for the point s1.start + (n / d) * (dx1, dy1), which may lie outside both segments. A
// null out only asks whether the lines cross. For (0,0)-(2,2) and (0,2)-(2,0), d = -8 and n = -4,
// so x = y = (-4 * 2) / -8 = 1.
int IntersectLines(Segment s1, Segment s2, Point* out) {
  const int64_t dx1 = static_cast<int64_t>(s1.x2) - s1.x1;
  const int64_t dy1 = static_cast<int64_t>(s1.y2) - s1.y1;
  const int64_t dx2 = static_cast<int64_t>(s2.x2) - s2.x1;
  const int64_t dy2 = static_cast<int64_t>(s2.y2) - s2.y1;
  const int64_t ex = static_cast<int64_t>(s2.x1) - s1.x1;
  const int64_t ey = static_cast<int64_t>(s2.y1) - s1.y1;
  if (Small(s1.x1) && Small(s1.y1) && Small(s1.x2) && Small(s1.y2) && Small(s2.x1) &&
      Small(s2.y1) && Small(s2.x2) && Small(s2.y2)) {
    // With coordinates up to 2^19 the differences are at most 2^20 and d and n at most 2^41. The
    // numerator then stays within 2^60 + 2^61, so even doubled for rounding it is below 2^63.
    const int64_t d = dx1 * dy2 - dy1 * dx2;
    // Zero for parallel lines, and also when either segment has no length.
    if (d == 0) {
      return ERR_NOT_FOUND;
    }
    if (out == nullptr) {
      return 0;
    }
    const int64_t n = ex * dy2 - ey * dx2;
    const int64_t x = RoundedQuotient64(d * s1.x1 + n * dx1, d);
    const int64_t y = RoundedQuotient64(d * s1.y1 + n * dy1, d);
    *out = Point{SaturateInt64(x), SaturateInt64(y)};
    return 0;
  }
  // Far coordinates: the same formula on 128-bit integers, exact for every int input.
  const Wide wdx1 = WideFrom(dx1);
  const Wide wdy1 = WideFrom(dy1);
  const Wide wdx2 = WideFrom(dx2);
  const Wide wdy2 = WideFrom(dy2);
  const Wide d = WideSub(WideMul(wdx1, wdy2), WideMul(wdy1, wdx2));
  if (WideIsZero(d)) {
    return ERR_NOT_FOUND;
  }
  if (out == nullptr) {
    return 0;
  }
  const Wide n = WideSub(WideMul(WideFrom(ex), wdy2), WideMul(WideFrom(ey), wdx2));
  const Wide px = WideAdd(WideMul(d, WideFrom(s1.x1)), WideMul(n, wdx1));
  const Wide py = WideAdd(WideMul(d, WideFrom(s1.y1)), WideMul(n, wdy1));
  *out = Point{RoundedQuotientWide(px, d), RoundedQuotientWide(py, d)};
  return 0;
}

int IntersectLineEqs(LineEq l1, LineEq l2, Point* out) {
  // Compares the directions by cross product before normalizing, so vertical lines need no
  // division. Two vertical lines end here, which leaves at most one with b = 0 for the branches
  // below.
  if (l1.a * l2.b == l2.a * l1.b) {
    return ERR_NOT_FOUND;
  }
  if (out == nullptr) {
    return 0;
  }
  NormalizeLine(&l1);
  NormalizeLine(&l2);
  double x;
  double y;
  if (l1.b == 0.0) {
    x = -l1.c;
    y = l2.a * x + l2.c;
  } else if (l2.b == 0.0) {
    x = -l2.c;
    y = l1.a * x + l1.c;
  } else {
    // Equates the two right-hand sides: y = x and y = -x + 4 give x = (0 - 4) / (-1 - 1) = 2, and
    // then y = 2.
    x = (l1.c - l2.c) / (l2.a - l1.a);
    y = l2.a * x + l2.c;
  }
  // Slopes that differ by less than their rounding, or coefficients that are not finite, leave
  // no crossing to report.
  if (!std::isfinite(x) || !std::isfinite(y)) {
    return ERR_NOT_FOUND;
  }
  *out = Point{RoundHalfAway(x), RoundHalfAway(y)};
  return 0;
}

// Runs from the crossing c to a point on the bisector of the angle between the far ends. That
// point divides the line between the far ends in the ratio of their distances from c, as an angle
// bisector does.
int BisectorSegment(Segment s1, Segment s2, Segment* out) {
  if (out == nullptr) {
    return ERR_BAD_ARG;
  }
  Point c;
  const int status = IntersectLines(s1, s2, &c);
  if (status != 0) {
    return status;
  }
  // The end point farther from the corner, the end point (x2, y2) on a tie.
  auto farEnd = [c](Segment s, Point* f, double* r) {
    const Point start{s.x1, s.y1};
    const Point end{s.x2, s.y2};
    const Wide dStart = SquaredDistanceWide(c, start);
    const Wide dEnd = SquaredDistanceWide(c, end);
    if (WideLessUnsigned(dEnd, dStart)) {
      *f = start;
      *r = std::sqrt(WideToDouble(dStart));
    } else {
      *f = end;
      *r = std::sqrt(WideToDouble(dEnd));
    }
  };
  Point f1;
  Point f2;
  double r1;
  double r2;
  // The nearer end may coincide with c and would then give no direction. IntersectLines has
  // refused segments without length, so each far end differs from c and r1 + r2 is above zero.
  farEnd(s1, &f1, &r1);
  farEnd(s2, &f2, &r2);
  // Each end is weighted with the other's distance. With c = (0,0), f1 = (3,0) and f2 = (0,6), bx
  // = 6 * 3 / 9 = 2 and by = 3 * 6 / 9 = 2, which lies on the diagonal.
  const double bx = (r2 * f1.x + r1 * f2.x) / (r1 + r2);
  const double by = (r2 * f1.y + r1 * f2.y) / (r1 + r2);
  *out = Segment{c.x, c.y, RoundHalfAway(bx), RoundHalfAway(by)};
  return 0;
}

// Saturates at INT_MAX, so beyond that different distances compare equal: 50000 apart on one axis
// is 2500000000 and returns 2147483647.
int DistanceSquared(Point p, Point q) {
  const Wide d = SquaredDistanceWide(p, q);
  if (d.hi != 0 || d.lo > static_cast<uint64_t>(INT_MAX)) {
    return INT_MAX;
  }
  return static_cast<int>(d.lo);
}

double Distance(Point p, Point q) {
  return std::sqrt(WideToDouble(SquaredDistanceWide(p, q)));
}

double PointLineDistanceSquared(Segment s, Point p) {
  const int64_t dx = static_cast<int64_t>(s.x2) - s.x1;
  const int64_t dy = static_cast<int64_t>(s.y2) - s.y1;
  if (dx == 0 && dy == 0) {
    // A segment of no length spans no line: the distance to its one point stands in.
    return WideToDouble(SquaredDistanceWide(Point{s.x1, s.y1}, p));
  }
  // The cross product of the segment's direction and the offset to p, which is the distance times
  // the segment's length. Dividing its square by the squared length leaves the squared distance:
  // for (0,0)-(4,0) and (2,3), 12 * 12 / 16 = 9.
  const Wide k = WideSub(WideMul(WideFrom(dx), WideFrom(static_cast<int64_t>(p.y) - s.y1)),
                         WideMul(WideFrom(dy), WideFrom(static_cast<int64_t>(p.x) - s.x1)));
  const double kd = WideToDouble(k);
  return kd * kd / WideToDouble(SumOfSquares(dx, dy));
}

// Squaring drops the sign, so an angle and its supplement give the same value, and no square root
// is needed: (1,0) and (1,1) give 1 / (1 * 2) = 0.5.
double CosineSquared(int ux, int uy, int vx, int vy) {
  // Each product fits in 64 bits, but the sum of the two may not, hence the wide addition.
  const Wide dot =
      WideAdd(WideFrom(static_cast<int64_t>(ux) * vx), WideFrom(static_cast<int64_t>(uy) * vy));
  const Wide lu = SumOfSquares(ux, uy);
  const Wide lv = SumOfSquares(vx, vy);
  if (WideIsZero(lu) || WideIsZero(lv)) {
    // A zero vector has no direction; it is reported as parallel so that no angle test passes.
    return 1.0;
  }
  const double d = WideToDouble(dot);
  return d * d / (WideToDouble(lu) * WideToDouble(lv));
}

namespace {

// The sums are taken about the means and not divided by the count, which cancels in every slope
// formed from them. sxx is zero when the points share one x, syy when they share one y.
struct FitSums {
  double meanX;
  double meanY;
  double sxx;
  double syy;
  double sxy;
};

// The coordinate sums are exact in 64 bits for any int count. count must be at least 1, since it
// divides; both callers check this.
FitSums ComputeFitSums(const Point* points, int count) {
  int64_t sumX = 0;
  int64_t sumY = 0;
  for (int i = 0; i < count; ++i) {
    sumX += points[i].x;
    sumY += points[i].y;
  }
  FitSums s;
  s.meanX = static_cast<double>(sumX) / count;
  s.meanY = static_cast<double>(sumY) / count;
  s.sxx = 0.0;
  s.syy = 0.0;
  s.sxy = 0.0;
  for (int i = 0; i < count; ++i) {
    const double ddx = points[i].x - s.meanX;
    const double ddy = points[i].y - s.meanY;
    s.sxx += ddx * ddx;
    s.syy += ddy * ddy;
    s.sxy += ddx * ddy;
  }
  return s;
}

}  // namespace

// Least squares on the misses in y when xOnY is 0, otherwise on the misses in x. Points sharing
// one x in the first case, or one y in the second, would divide by zero and get their line
// directly. A single point gives a vertical line in the first case and a horizontal one in the
// second.
int FitLine(const Point* points, int count, int xOnY, LineEq* out) {
  if (points == nullptr || count < 1 || out == nullptr) {
    return ERR_BAD_ARG;
  }
  const FitSums s = ComputeFitSums(points, count);
  if (xOnY == 0) {
    if (s.sxx == 0.0) {
      *out = LineEq{1.0, 0.0, -s.meanX};
      return 0;
    }
    const double k = s.sxy / s.sxx;
    *out = LineEq{k, -1.0, s.meanY - k * s.meanX};
    return 0;
  }
  if (s.syy == 0.0) {
    // Left with b = +1: callers that fit x on y recognise the horizontal case by it.
    *out = LineEq{0.0, 1.0, -s.meanY};
    return 0;
  }
  const double k = s.sxy / s.syy;
  // Writes x = k*y + c as -x + k*y + c = 0. With k = 0 NormalizeLine makes it vertical, otherwise
  // b becomes -1, so b = +1 stays the mark of the horizontal case alone.
  LineEq line{-1.0, k, s.meanX - k * s.meanY};
  NormalizeLine(&line);
  *out = line;
  return 0;
}

// Fits the points both ways and keeps the line with the smaller sum of absolute misses, measured
// in y for the first and in x for the second. A miss in y is |slope| times the miss in x for the
// same line, so steep lines favour the second fit.
int FitLineBest(const Point* points, int count, LineEq* out) {
  if (points == nullptr || count < 1 || out == nullptr) {
    return ERR_BAD_ARG;
  }
  const FitSums s = ComputeFitSums(points, count);
  LineEq first;
  double e1 = 0.0;
  if (s.sxx == 0.0) {
    first = LineEq{1.0, 0.0, -s.meanX};
    for (int i = 0; i < count; ++i) {
      e1 += std::fabs(points[i].x - s.meanX);
    }
  } else {
    const double k1 = s.sxy / s.sxx;
    const double c1 = s.meanY - k1 * s.meanX;
    first = LineEq{k1, -1.0, c1};
    for (int i = 0; i < count; ++i) {
      e1 += std::fabs(points[i].y - k1 * points[i].x - c1);
    }
  }
  LineEq second;
  double e2 = 0.0;
  if (s.syy == 0.0) {
    second = LineEq{0.0, 1.0, -s.meanY};
    for (int i = 0; i < count; ++i) {
      e2 += std::fabs(points[i].y - s.meanY);
    }
  } else {
    const double k2 = s.sxy / s.syy;
    const double c2 = s.meanX - k2 * s.meanY;
    second = LineEq{-1.0, k2, c2};
    for (int i = 0; i < count; ++i) {
      e2 += std::fabs(points[i].x - k2 * points[i].y - c2);
    }
    // Comes after the error loop, which uses k2 and c2 directly; the horizontal line above is left
    // with b = +1.
    NormalizeLine(&second);
  }
  *out = e2 < e1 ? second : first;
  return 0;
}

// The corners must follow one another around the quad, in either direction, as the sign expected
// of every edge is taken from the first nonzero cross product. For the square (0,0), (2,0), (2,2),
// (0,2) the point (3,1) gives +2 on the first edge and -2 on the second, so it is outside.
bool InsideConvexQuad(const double xs[4], const double ys[4], double x, double y) {
  // Inside when the point is on the same side of every edge (or on one).
  int sign = 0;
  for (int k = 0; k < 4; ++k) {
    const int n = (k + 1) % 4;
    const double cross = (xs[n] - xs[k]) * (y - ys[k]) - (ys[n] - ys[k]) * (x - xs[k]);
    const int side = cross > 0.0 ? 1 : cross < 0.0 ? -1 : 0;
    if (side != 0) {
      if (sign != 0 && side != sign) {
        return false;
      }
      sign = side;
    }
  }
  return true;
}

}  // namespace dm
