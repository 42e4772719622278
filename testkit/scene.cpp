/*
 * Draws a matrix of modules into a greyscale image and returns the mapping between module and
 * pixel coordinates that produced it. RenderScene checks its input, builds the geometry, then
 * works backwards from pixels: ToSymbol finds the module under a sub-sample, while ToImage
 * supplies the corners and the outline that limits the area to scan. Geometry is filled in a fixed
 * order, because the bend tables, the sign of the inverse and the lens check depend on fields set
 * before them. Clutter goes on next, and FinishImage applies the whole-image effects and rounds to
 * bytes last. RenderCompositeScene draws tiles through RenderScene without those effects, merges
 * them and finishes the result once.
 */
#include "testkit/scene.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace dm::testkit {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Two sides of this length make 268435456 pixels, which the working buffer holds as doubles, so
// the cap also bounds memory.
constexpr int kMaxSide = 16384;

// A null pointer means the caller wants no text, so failure paths can report without testing for
// it.
void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) {
    *error = text;
  }
}

// Distance of the camera from the cylinder axis for a bent symbol, in module units per column:
// far enough that the bend stays gentle, near enough that the rows visibly bow.
constexpr double kBendCameraDistance = 3.0;
constexpr int kBendTableSteps = 4096;

// A perspective view of a sheet wrapped on a cylinder, seen from in front of its axis. The two
// edge values are what Projection and Scale give at halfAngle; dividing by them pins the symbol's
// edges where they would lie if it were flat. With halfAngle 0 both distance and radius stay 0 and
// Scale would be 0/0, so callers test the angle first.
struct Bend {
  double halfAngle = 0.0;  // radians
  double radius = 0.0;     // module units
  double distance = 0.0;
  double half = 0.0;  // half the symbol's width
  double edgeProjection = 1.0;
  double edgeScale = 1.0;

  // The surface recedes by radius * (1 - cos theta) from its nearest line, so this is 1 at theta 0
  // and shrinks towards the edges.
  double Scale(double theta) const {
    return distance / (distance + radius * (1.0 - std::cos(theta)));
  }
  // Sideways position as the camera sees it, in units of the radius; multiplying by the radius is
  // unnecessary because callers use only ratios of it.
  double Projection(double theta) const { return std::sin(theta) * Scale(theta); }
};

// `extent` is the symbol's span across the cylinder's axis, in modules.
Bend MakeBend(double halfAngle, double extent) {
  Bend b;
  b.halfAngle = halfAngle;
  b.half = extent / 2.0;
  if (halfAngle > 0.0) {
    // The half width becomes arc length, so radius times half angle gives it back: an extent of 20
    // at 0.5 radians has half 10, radius 20 and camera distance 60.
    b.radius = b.half / halfAngle;
    b.distance = kBendCameraDistance * extent;
    b.edgeProjection = b.Projection(halfAngle);
    b.edgeScale = b.Scale(halfAngle);
  }
  return b;
}

}  // namespace

// SplitMix64: the state advances by a fixed odd constant, so it visits 2^64 values before
// repeating, and the shifts and multiplications scramble a copy of it. Changing any constant
// changes the images that existing seeds produce.
std::uint64_t Rng::Next() {
  state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits, the precision of a double, and divides by 2^53, so the result lies in [0,
// 1) and 1 never occurs.
double Rng::Uniform() {
  return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
}

double Rng::Uniform(double lo, double hi) {
  return lo + (hi - lo) * Uniform();
}

// A bound of zero or less returns 0 without drawing, so the sequence does not advance. For the
// small bounds used here the bias of the modulo is negligible against 2^64.
int Rng::Below(int n) {
  if (n <= 0) {
    return 0;
  }
  return static_cast<int>(Next() % static_cast<std::uint64_t>(n));
}

// Since Uniform stays in [0, 1), p of 0 never succeeds and p of 1 always does; a draw is used up
// either way.
bool Rng::Chance(double p) {
  return Uniform() < p;
}

// Box-Muller: two uniforms give two independent normal values, one returned and the other kept in
// spare_ for the next call. Uniforms are therefore drawn only on alternate calls, which matters
// when other draws are mixed in on the same generator.
double Rng::Gauss() {
  if (hasSpare_) {
    hasSpare_ = false;
    return spare_;
  }
  double u = Uniform();
  // log(0) is minus infinity, so a zero draw is replaced.
  while (u <= 0.0) {
    u = Uniform();
  }
  const double v = Uniform();
  const double r = std::sqrt(-2.0 * std::log(u));
  spare_ = r * std::sin(2.0 * kPi * v);
  hasSpare_ = true;
  return r * std::cos(2.0 * kPi * v);
}

// Derives a separate stream for a purpose from one scene seed. Clutter and noise pass different
// values, so switching clutter on leaves the noise pattern of a same-sized image unchanged.
std::uint64_t MixSeed(std::uint64_t seed, std::uint64_t value) {
  Rng r(seed ^ (value * 0xD6E8FEB86659FD93ull));
  r.Next();
  return r.Next();
}

namespace {

// The bent position of a drawn point, as a fraction t in [-1, 1] of the half width, gives its
// angle on the cylinder and its vertical scale; tabulated once per scene because rendering
// inverts the bend for every sub-sample.
void MakeBendInverse(const Bend& b, std::vector<double>* thetas, std::vector<double>* scales) {
  // One entry more than there are steps, so both edges are stored: entry 0 is t = -1, entry 2048
  // the axis and entry 4096 t = 1. ToSymbol interpolates between neighbours k and k + 1.
  thetas->resize(kBendTableSteps + 1);
  scales->resize(kBendTableSteps + 1);
  for (int k = 0; k <= kBendTableSteps; ++k) {
    const double t = -1.0 + 2.0 * k / kBendTableSteps;
    // Newton on Projection(theta) / edgeProjection = t, which is monotonic for the bends
    // allowed (up to 120 degrees of arc).
    double theta = t * b.halfAngle;
    for (int i = 0; i < 30; ++i) {
      const double c = std::cos(theta);
      const double s = std::sin(theta);
      const double den = b.distance + b.radius * (1.0 - c);
      const double f = s * b.distance / den / b.edgeProjection - t;
      // Derivative of sin(theta) * distance / den by the quotient rule, with sin^2 + cos^2 = 1
      // already folded in.
      const double df =
          b.distance * ((b.distance + b.radius) * c - b.radius) / (den * den) / b.edgeProjection;
      // Where the projection no longer grows, a Newton step would point the wrong way, so the
      // current angle is kept.
      if (df <= 0.0) {
        break;
      }
      const double step = f / df;
      // The clamp keeps an overshooting step on the part of the cylinder the symbol covers.
      theta = std::clamp(theta - step, -b.halfAngle, b.halfAngle);
      if (std::fabs(step) < 1e-15) {
        break;
      }
    }
    (*thetas)[k] = theta;
    (*scales)[k] = b.Scale(theta) / b.edgeScale;
  }
}

}  // namespace

namespace {

// The symbol's span across the cylinder's axis: its width when the axis runs along the
// columns, its height along the rows, more on a slant.
double BendExtent(const SceneGeometry& g) {
  // Projects the symbol's rectangle on the across vector: 40 columns by 10 rows span 40 with the
  // axis along the columns, and about 35.4 at 45 degrees.
  return std::fabs(g.bendAcrossX) * g.columns + std::fabs(g.bendAcrossY) * g.rows;
}

// The lens mapping's normalised radius r (1 + k1 r^2 + k2 r^4) at r.
double LensRadial(double k1, double k2, double r) {
  const double r2 = r * r;
  return r * (1.0 + k1 * r2 + k2 * r2 * r2);
}

// How far out (in half diagonals) a lens is followed at all: a mild one that never folds still
// ends somewhere.
constexpr double kLensReach = 8.0;

// The first radius where the lens mapping stops growing, 1 + 3 k1 r^2 + 5 k2 r^4 = 0, or the
// reach when it grows throughout.
double LensFold(double k1, double k2) {
  // Works in r^2, where the condition is a quadratic, and takes the root only on return. With k1 =
  // -0.1 and k2 = 0 it gives r^2 = 1 / 0.3 = 3.33, a fold at about 1.83 half diagonals.
  double x = kLensReach * kLensReach;  // r^2
  if (k2 == 0.0) {
    if (k1 < 0.0) {
      x = std::min(x, -1.0 / (3.0 * k1));
    }
  } else {
    const double disc = 9.0 * k1 * k1 - 20.0 * k2;
    // A negative discriminant means the slope never reaches zero, so the reach stands.
    if (disc >= 0.0) {
      const double root = std::sqrt(disc);
      for (const double cand :
           {(-3.0 * k1 - root) / (10.0 * k2), (-3.0 * k1 + root) / (10.0 * k2)}) {
        // The sign of k2 decides which root is smaller, so both are tried; one that is not
        // positive matches no real radius.
        if (cand > 0.0) {
          x = std::min(x, cand);
        }
      }
    }
  }
  return std::sqrt(x);
}

}  // namespace

// Scales the offset from the lens centre by a factor that depends on its length in units of
// lensRadius. With both coefficients zero the point passes through untouched, which RenderScene
// relies on while it measures the placement before the lens is set.
PointF SceneGeometry::Distort(PointF p) const {
  if (lensK1 == 0.0 && lensK2 == 0.0) {
    return p;
  }
  const double dx = p.x - lensCentre.x, dy = p.y - lensCentre.y;
  const double r2 = (dx * dx + dy * dy) / (lensRadius * lensRadius);
  const double f = 1.0 + lensK1 * r2 + lensK2 * r2 * r2;
  return PointF{lensCentre.x + dx * f, lensCentre.y + dy * f};
}

// Inverse of Distort. It returns false, leaving *out unwritten, for points that no scene point
// within the fold can reach.
bool SceneGeometry::Undistort(PointF p, PointF* out) const {
  if (lensK1 == 0.0 && lensK2 == 0.0) {
    *out = p;
    return true;
  }
  const double dx = p.x - lensCentre.x, dy = p.y - lensCentre.y;
  const double rd = std::hypot(dx, dy) / lensRadius;
  if (!std::isfinite(rd)) {
    return false;
  }
  // At the centre r / rd would be 0/0, and the lens leaves that point in place anyway.
  if (rd == 0.0) {
    *out = p;
    return true;
  }
  // The mapping peaks at the fold, so its value there is the largest radius the image can show:
  // with k1 = -0.1 and k2 = 0 that is 1.83 * 0.667, about 1.22. The negated test also rejects a
  // comparison with NaN.
  if (!(rd < LensRadial(lensK1, lensK2, lensFold))) {
    return false;  // beyond what the lens shows of the scene
  }
  // Newton on r (1 + k1 r^2 + k2 r^4) = rd, kept inside a bracket that shrinks on every step;
  // the mapping grows throughout [0, fold], so the root is unique there.
  double lo = 0.0, hi = lensFold;
  double r = std::min(rd, hi);
  for (int i = 0; i < 100; ++i) {
    const double r2 = r * r;
    const double g = LensRadial(lensK1, lensK2, r) - rd;
    if (g == 0.0) {
      break;
    }
    // The mapping grows inside the bracket, so a value that is too small puts the root above r,
    // and one that is too large puts it below.
    if (g < 0.0) {
      lo = r;
    } else {
      hi = r;
    }
    const double dg = 1.0 + 3.0 * lensK1 * r2 + 5.0 * lensK2 * r2 * r2;
    // Halving the bracket stands in for Newton where the slope is not positive, and again below
    // when the step would leave the bracket. Either way the search still converges near the fold,
    // where the slope tends to zero.
    double next = dg > 0.0 ? r - g / dg : 0.5 * (lo + hi);
    if (!(next > lo && next < hi)) {
      next = 0.5 * (lo + hi);
    }
    const bool done = std::fabs(next - r) <= 1e-15 * (1.0 + r);
    r = next;
    if (done || hi - lo <= 1e-16 * (1.0 + r)) {
      break;
    }
  }
  // The lens moves points only along the line through its centre, so restoring the length of the
  // offset is enough.
  const double scale = r / rd;
  *out = PointF{lensCentre.x + dx * scale, lensCentre.y + dy * scale};
  return true;
}

// Applies wave, mirror, bend, projective placement and lens in that order. ToSymbol undoes them in
// reverse, so a step added or moved here needs its counterpart there.
PointF SceneGeometry::ToImage(double u, double v) const {
  if (waveAmplitude != 0.0) {
    // The phase advances along (waveCos, waveSin) while the shift is along (-waveSin, waveCos), at
    // right angles to it; ToSymbol can therefore recompute the same d from the shifted point.
    const double d = waveAmplitude * std::sin(waveNumber * (u * waveCos + v * waveSin) + wavePhase);
    u -= d * waveSin;
    v += d * waveCos;
  }
  double x = mirror ? columns - u : u;
  double y = v;
  if (bendHalfAngle > 0.0) {
    const Bend b = MakeBend(bendHalfAngle, BendExtent(*this));
    // Across the axis (s) and along it (a), from the symbol's centre.
    const double dx = x - columns / 2.0, dy = y - rows / 2.0;
    const double s = dx * bendAcrossX + dy * bendAcrossY;
    const double a = -dx * bendAcrossY + dy * bendAcrossX;
    const double t = s / b.half;
    // Points beyond the symbol's span, such as its quiet zone, stay flat. The two parts meet
    // without a jump, since at |t| = 1 both normalised factors below are 1.
    if (std::fabs(t) <= 1.0) {
      const double theta = t * b.halfAngle;
      const double bs = b.half * b.Projection(theta) / b.edgeProjection;
      // Relative to the edges the middle is nearer the camera, so its scale ratio exceeds 1 and
      // lines along the axis are stretched there, which bows the outline.
      const double ba = a * b.Scale(theta) / b.edgeScale;
      x = columns / 2.0 + (bs * bendAcrossX - ba * bendAcrossY);
      y = rows / 2.0 + (bs * bendAcrossY + ba * bendAcrossX);
    }
  }
  const double* f = forward;
  // With placement by module size and angle w is 1; only placement by corners can make it vary
  // across the symbol.
  const double w = f[6] * x + f[7] * y + f[8];
  return Distort(PointF{(f[0] * x + f[1] * y + f[2]) / w, (f[3] * x + f[4] * y + f[5]) / w});
}

// Maps an image point back to module coordinates, which may lie outside the matrix; callers check
// the bounds. On false u and v are not written.
bool SceneGeometry::ToSymbol(PointF p, double* u, double* v) const {
  // Passing the same point as input and output works because Undistort takes its input by value.
  if (!Undistort(p, &p)) {
    return false;
  }
  const double* g = inverse;
  const double w = g[6] * p.x + g[7] * p.y + g[8];
  // A perspective placement has a horizon, and points past it would divide by a w of the opposite
  // sign and come back as a ghost of the symbol. Comparing against the sign found at the symbol's
  // centre drops them, along with w near zero and NaN.
  if (!(w * inverseSign > 1e-300)) {
    return false;
  }
  double x = (g[0] * p.x + g[1] * p.y + g[2]) / w;
  double y = (g[3] * p.x + g[4] * p.y + g[5]) / w;
  if (bendHalfAngle > 0.0) {
    const double half = BendExtent(*this) / 2.0;
    const double dx = x - columns / 2.0, dy = y - rows / 2.0;
    const double s = dx * bendAcrossX + dy * bendAcrossY;
    const double a = -dx * bendAcrossY + dy * bendAcrossX;
    const double t = s / half;
    const int steps = static_cast<int>(bendTheta.size()) - 1;
    if (std::fabs(t) < 1.0 && steps > 0) {
      // Turns t from (-1, 1) into a table position: t = 0.5 with 4096 steps gives 3072.
      const double pos = (t + 1.0) * 0.5 * steps;
      // Rounding may bring pos up to steps for t just under 1; the cap keeps k + 1 inside the
      // table.
      const int k = std::min(static_cast<int>(pos), steps - 1);
      const double f = pos - k;
      const double theta = bendTheta[k] * (1.0 - f) + bendTheta[k + 1] * f;
      const double scale = bendScale[k] * (1.0 - f) + bendScale[k + 1] * f;
      // Arc length is proportional to angle, so this unrolls the cylinder: half the bend angle is
      // half of the half width.
      const double fs = half * theta / bendHalfAngle;
      const double fa = a / scale;
      x = columns / 2.0 + (fs * bendAcrossX - fa * bendAcrossY);
      y = rows / 2.0 + (fs * bendAcrossY + fa * bendAcrossX);
    }
  }
  if (mirror) {
    x = columns - x;
  }
  if (waveAmplitude != 0.0) {
    // The wave moves points only across its travel, so their distance along it is the same
    // before and after.
    const double d = waveAmplitude * std::sin(waveNumber * (x * waveCos + y * waveSin) + wavePhase);
    x += d * waveSin;
    y -= d * waveCos;
  }
  *u = x;
  *v = y;
  return true;
}

namespace {

// The projective mapping taking the unit square's corners (0,0), (1,0), (1,1), (0,1) to q[0..3].
bool UnitSquareToQuad(const std::array<PointF, 4>& q, double m[9]) {
  const double dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x;
  const double dx3 = q[0].x - q[1].x + q[2].x - q[3].x;
  const double dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y;
  const double dy3 = q[0].y - q[1].y + q[2].y - q[3].y;
  double g = 0.0, h = 0.0;
  // Both differences vanish for a parallelogram, where the mapping is affine and g and h stay 0.
  if (dx3 != 0.0 || dy3 != 0.0) {
    const double den = dx1 * dy2 - dx2 * dy1;
    if (den == 0.0) {
      return false;
    }
    g = (dx3 * dy2 - dx2 * dy3) / den;
    h = (dx1 * dy3 - dx3 * dy1) / den;
  }
  m[0] = q[1].x - q[0].x + g * q[1].x;
  m[1] = q[3].x - q[0].x + h * q[3].x;
  m[2] = q[0].x;
  m[3] = q[1].y - q[0].y + g * q[1].y;
  m[4] = q[3].y - q[0].y + h * q[3].y;
  m[5] = q[0].y;
  m[6] = g;
  m[7] = h;
  m[8] = 1.0;
  return true;
}

// The adjugate is the inverse times the determinant. That factor cancels when ToSymbol divides by
// w, so it is never divided out, but its sign remains in w, which is why inverseSign exists.
// Returns false for a zero or non-finite determinant.
bool Adjugate(const double m[9], double out[9]) {
  out[0] = m[4] * m[8] - m[5] * m[7];
  out[1] = m[2] * m[7] - m[1] * m[8];
  out[2] = m[1] * m[5] - m[2] * m[4];
  out[3] = m[5] * m[6] - m[3] * m[8];
  out[4] = m[0] * m[8] - m[2] * m[6];
  out[5] = m[2] * m[3] - m[0] * m[5];
  out[6] = m[3] * m[7] - m[4] * m[6];
  out[7] = m[1] * m[6] - m[0] * m[7];
  out[8] = m[0] * m[4] - m[1] * m[3];
  const double det = m[0] * out[0] + m[1] * out[3] + m[2] * out[6];
  return std::isfinite(det) && det != 0.0;
}

// Twice the signed area of the triangle o, a, b; the sign tells which way the path turns.
double Cross(PointF o, PointF a, PointF b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Walks the corners and requires the same turn at each, so either winding passes, while a dented
// or self-crossing outline fails. Nearly straight corners are refused too, as they bring the
// mapping close to singular.
bool ConvexQuad(const std::array<PointF, 4>& q) {
  double sign = 0.0;
  for (int i = 0; i < 4; ++i) {
    const double c = Cross(q[i], q[(i + 1) % 4], q[(i + 2) % 4]);
    if (!std::isfinite(c) || std::fabs(c) < 1e-6) {
      return false;
    }
    if (sign == 0.0) {
      sign = c;
    } else if ((c > 0.0) != (sign > 0.0)) {
      return false;
    }
  }
  return true;
}

// Exact sine and cosine for multiples of a right angle so that such rotations keep module
// edges exactly on pixel edges.
void SinCosDegrees(double degrees, double* s, double* c) {
  const double turns = degrees / 90.0;
  // The size limit keeps the conversion to long long in range.
  if (turns == std::floor(turns) && std::fabs(turns) < 1e9) {
    // The remainder of a negative number is negative in C++, hence the added 4: -90 degrees gives
    // -1, then 3, so sine -1 and cosine 0.
    const long long k = ((static_cast<long long>(turns) % 4) + 4) % 4;
    const double sv[4] = {0.0, 1.0, 0.0, -1.0};
    const double cv[4] = {1.0, 0.0, -1.0, 0.0};
    *s = sv[k];
    *c = cv[k];
    return;
  }
  *s = std::sin(degrees * kPi / 180.0);
  *c = std::cos(degrees * kPi / 180.0);
}

// Snaps to a nearby whole number first, so a rounding error such as 200.0000001 does not add a row
// of pixels; a real fraction such as 200.3 goes up to 201.
int SizeFromExtent(double extent) {
  const double r = std::round(extent);
  if (std::fabs(extent - r) < 1e-6) {
    return static_cast<int>(r);
  }
  return static_cast<int>(std::ceil(extent));
}

// Either a line or an ellipse, chosen by the flag, with only that shape's fields in use. The box
// must enclose the shape, because RenderScene tests Contains only inside it.
struct ClutterMark {
  bool ellipse = false;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0, halfWidth = 0;   // a thick line
  double cx = 0, cy = 0, ra = 1, rb = 1, cr = 1, sr = 0;  // an ellipse
  double level = 0;
  int left = 0, top = 0, right = 0, bottom = 0;  // pixel box, inclusive-exclusive

  bool Contains(double x, double y) const {
    if (ellipse) {
      const double dx = x - cx, dy = y - cy;
      // Turns the offset into the ellipse's own axes and divides by its radii, which reduces the
      // test to a unit circle.
      const double a = (dx * cr + dy * sr) / ra;
      const double b = (-dx * sr + dy * cr) / rb;
      return a * a + b * b <= 1.0;
    }
    const double vx = x2 - x1, vy = y2 - y1;
    const double len2 = vx * vx + vy * vy;
    // Position of the nearest point along the segment, clamped to its ends, which gives the line
    // round caps. A segment of zero length becomes a disc.
    double t = len2 > 0.0 ? ((x - x1) * vx + (y - y1) * vy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double dx = x - (x1 + t * vx), dy = y - (y1 + t * vy);
    return dx * dx + dy * dy <= halfWidth * halfWidth;
  }
};

// Leaves a spare pixel on each side. The box may reach outside the image; RenderScene clips it.
void BoxLine(ClutterMark* m) {
  m->left = static_cast<int>(std::floor(std::min(m->x1, m->x2) - m->halfWidth)) - 1;
  m->right = static_cast<int>(std::ceil(std::max(m->x1, m->x2) + m->halfWidth)) + 1;
  m->top = static_cast<int>(std::floor(std::min(m->y1, m->y2) - m->halfWidth)) - 1;
  m->bottom = static_cast<int>(std::ceil(std::max(m->y1, m->y2) + m->halfWidth)) + 1;
}

ClutterMark Line(double x1, double y1, double x2, double y2, double width, double level) {
  ClutterMark m;
  m.x1 = x1, m.y1 = y1, m.x2 = x2, m.y2 = y2;
  m.halfWidth = width / 2.0;
  m.level = level;
  BoxLine(&m);
  return m;
}

// Lines, blobs and rows of character-like glyphs scattered over the image.
void MakeClutter(const SceneParams& p, int width, int height, std::vector<ClutterMark>* marks) {
  // One generator serves all marks in sequence, so adding, removing or reordering a draw changes
  // the marks that follow.
  Rng rng(MixSeed(p.seed, 0xC1u));
  const double span = std::max(width, height);
  const double lo = std::min(p.dark, p.light), hi = std::max(p.dark, p.light);
  for (int i = 0; i < p.clutter; ++i) {
    // Takes the lower half of the range between the two tones, so marks stand out on a light
    // background.
    const double level = rng.Uniform(lo, (lo + hi) / 2.0);
    const int kind = rng.Below(3);
    const double x = rng.Uniform(0, width), y = rng.Uniform(0, height);
    if (kind == 0) {
      const double a = rng.Uniform(0, 2 * kPi);
      const double len = rng.Uniform(0.1, 0.6) * span;
      marks->push_back(Line(x, y, x + len * std::cos(a), y + len * std::sin(a),
                            rng.Uniform(1.0, std::max(1.5, p.moduleSize)), level));
    } else if (kind == 1) {
      ClutterMark m;
      m.ellipse = true;
      m.cx = x, m.cy = y;
      m.ra = rng.Uniform(1.0, 5.0) * std::max(1.0, p.moduleSize);
      m.rb = m.ra * rng.Uniform(0.3, 1.0);
      const double a = rng.Uniform(0, kPi);
      m.cr = std::cos(a), m.sr = std::sin(a);
      m.level = level;
      // rb is ra times at most 1, so a square of half side ra encloses the ellipse at any
      // rotation.
      m.left = static_cast<int>(std::floor(x - m.ra)) - 1;
      m.right = static_cast<int>(std::ceil(x + m.ra)) + 1;
      m.top = static_cast<int>(std::floor(y - m.ra)) - 1;
      m.bottom = static_cast<int>(std::ceil(y + m.ra)) + 1;
      marks->push_back(m);
    } else {
      // A row of seven-segment glyphs along a slightly tilted baseline.
      const double h = rng.Uniform(5.0, 14.0);
      const double w = 0.6 * h, pitch = 0.85 * h, stroke = std::max(0.8, h / 7.0);
      // About one row in five is turned a further quarter and runs down the image instead of
      // across.
      const double a = rng.Uniform(-0.3, 0.3) + (rng.Chance(0.2) ? kPi / 2 : 0.0);
      const double ca = std::cos(a), sa = std::sin(a);
      const int count = 3 + rng.Below(10);
      // Segment ends in glyph units (x right, y down), unit square per half glyph.
      const double seg[7][4] = {{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 1, 2}, {0, 2, 1, 2},
                                {0, 1, 0, 2}, {0, 0, 0, 1}, {0, 1, 1, 1}};
      for (int c = 0; c < count; ++c) {
        int mask = 0;
        // Starting from an empty mask forces at least one draw; the loop then repeats until two or
        // more of the seven segments are lit, so no glyph is blank or a single stroke.
        while (std::popcount(static_cast<unsigned>(mask)) < 2) {
          mask = rng.Below(128);
        }
        for (int s = 0; s < 7; ++s) {
          if ((mask >> s & 1) == 0) {
            continue;
          }
          // Lays the segment out on an untilted baseline; the call below rotates both ends about
          // (x, y).
          const double gx1 = c * pitch + seg[s][0] * w, gy1 = seg[s][1] * h / 2;
          const double gx2 = c * pitch + seg[s][2] * w, gy2 = seg[s][3] * h / 2;
          marks->push_back(Line(x + gx1 * ca - gy1 * sa, y + gx1 * sa + gy1 * ca,
                                x + gx2 * ca - gy2 * sa, y + gx2 * sa + gy2 * ca, stroke, level));
        }
      }
    }
  }
}

// A two-dimensional Gaussian splits into a horizontal and a vertical pass, which costs two short
// sums per pixel in place of a square one. The first pass writes to tmp because neighbours still
// need the unblurred values.
void GaussianBlur(std::vector<double>* img, int width, int height, double sigma) {
  // Beyond three sigma the weights are tiny: a sigma of 1.5 gives radius 5 and 11 weights.
  const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
  std::vector<double> kernel(2 * radius + 1);
  double sum = 0.0;
  for (int i = -radius; i <= radius; ++i) {
    kernel[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
    sum += kernel[i + radius];
  }
  // Weights that sum to 1 leave flat areas at their level despite the cut-off tails.
  for (double& k : kernel) {
    k /= sum;
  }
  std::vector<double> tmp(img->size());
  const auto at = [width](int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double acc = 0.0;
      for (int i = -radius; i <= radius; ++i) {
        // Samples past the border repeat the edge pixel, so the picture does not darken towards
        // its rim.
        acc += kernel[i + radius] * (*img)[at(std::clamp(x + i, 0, width - 1), y)];
      }
      tmp[at(x, y)] = acc;
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double acc = 0.0;
      for (int i = -radius; i <= radius; ++i) {
        acc += kernel[i + radius] * tmp[at(x, std::clamp(y + i, 0, height - 1))];
      }
      (*img)[at(x, y)] = acc;
    }
  }
}

// Both ends are included; NaN and infinities fail.
bool InRange(double v, double lo, double hi) {
  return std::isfinite(v) && v >= lo && v <= hi;
}

// The degradations that act on the whole image, in their fixed order, and the final rounding.
void FinishImage(const SceneParams& p, int width, int height, std::vector<double>* pixels,
                 GreyImage* out) {
  std::vector<double>& img = *pixels;
  const std::size_t count = img.size();
  const auto index = [width](int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x;
  };
  // Reflects levels about the middle of the two tones: with dark 20 and light 220, 20 becomes 220
  // and back. Clutter is already in the picture and flips as well.
  if (p.invert) {
    for (double& v : img) {
      v = p.dark + p.light - v;
    }
  }
  if (p.illumination > 0.0 || p.vignette > 0.0) {
    double s, c;
    SinCosDegrees(p.illuminationAngle, &s, &c);
    // The image's extent along the light's direction, so t runs from 0 at one extreme corner to 1
    // at the other. An illumination of 0.4 thus fades from full brightness to 0.6 of it.
    const double span = std::fabs(width * c) + std::fabs(height * s);
    const double cx = width / 2.0, cy = height / 2.0;
    const double r2max = cx * cx + cy * cy;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        const double t = span > 0.0 ? (dx * c + dy * s) / span + 0.5 : 0.0;
        const double f =
            (1.0 - p.illumination * t) * (1.0 - p.vignette * (dx * dx + dy * dy) / r2max);
        img[index(x, y)] *= f;
      }
    }
  }
  if (p.blurSigma > 0.0) {
    GaussianBlur(&img, width, height, p.blurSigma);
  }
  // Added after the blur, so the grain stays independent from pixel to pixel.
  if (p.noiseSigma > 0.0) {
    Rng noise(MixSeed(p.seed, 0x4E0u));
    for (double& v : img) {
      v += p.noiseSigma * noise.Gauss();
    }
  }
  out->width = width;
  out->height = height;
  out->pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Rounds halves up. The clamp must come before the cast, since noise can push values outside 0
    // to 255.
    out->pixels[i] = static_cast<std::uint8_t>(std::clamp(std::floor(img[i] + 0.5), 0.0, 255.0));
  }
}

}  // namespace

// Returns false with a message on the first problem found, and writes *out only once the whole
// scene has succeeded.
bool RenderScene(const Modules& symbol, const SceneParams& p, Scene* out, std::string* error) {
  if (symbol.rows <= 0 || symbol.columns <= 0 || symbol.rows > 4096 || symbol.columns > 4096 ||
      symbol.cells.size() !=
          static_cast<std::size_t>(symbol.rows) * static_cast<std::size_t>(symbol.columns)) {
    SetError(error, "module matrix is empty or its cells do not match its size");
    return false;
  }
  // Later code leans on these limits: supersample is a divisor, waveLength too, and the bend
  // inverse needs at most 120 degrees of arc.
  if (!InRange(p.dark, 0, 255) || !InRange(p.light, 0, 255) || !InRange(p.quietZone, 0, 1000) ||
      !InRange(p.margin, 0, 1000) || !InRange(p.bendDegrees, 0, 120) ||
      !InRange(p.illumination, 0, 1) || !InRange(p.vignette, 0, 1) ||
      !InRange(p.illuminationAngle, -1e6, 1e6) || !InRange(p.blurSigma, 0, 50) ||
      !InRange(p.noiseSigma, 0, 255) || !InRange(p.dotDiameter, 0, 1.2) || p.clutter < 0 ||
      p.clutter > 1000 || p.supersample < 1 || p.supersample > 16 || p.width < 0 || p.height < 0 ||
      p.width > kMaxSide || p.height > kMaxSide || !InRange(p.bendAxisDegrees, -1e6, 1e6) ||
      !InRange(p.waveAmplitude, 0, 4) || !InRange(p.waveLength, 2, 1e6) ||
      !InRange(p.waveDegrees, -1e6, 1e6) || !InRange(p.wavePhaseDegrees, -1e6, 1e6) ||
      !InRange(p.lensK1, -1, 1) || !InRange(p.lensK2, -1, 1)) {
    SetError(error, "scene parameter out of range");
    return false;
  }
  SceneGeometry g;
  g.columns = symbol.columns;
  g.rows = symbol.rows;
  g.mirror = p.mirror;
  // bendDegrees is the full arc, hence 360 and not 180: 120 degrees gives a half angle of pi / 3.
  g.bendHalfAngle = p.bendDegrees * kPi / 360.0;
  {
    // The axis turns from the columns (across it: +u) towards the rows; mirrored, the drawn
    // frame turns the other way. The bend is symmetric about its axis, so the across vector's
    // sign does not matter.
    double s, c;
    SinCosDegrees(p.bendAxisDegrees, &s, &c);
    g.bendAcrossX = c;
    g.bendAcrossY = p.mirror ? s : -s;
  }
  // Must follow the across vector and the matrix size, which BendExtent reads.
  if (g.bendHalfAngle > 0.0) {
    MakeBendInverse(MakeBend(g.bendHalfAngle, BendExtent(g)), &g.bendTheta, &g.bendScale);
  }
  if (p.waveAmplitude > 0.0) {
    g.waveAmplitude = p.waveAmplitude;
    // Radians per module, so a wavelength of 10 gives about 0.628.
    g.waveNumber = 2.0 * kPi / p.waveLength;
    SinCosDegrees(p.waveDegrees, &g.waveSin, &g.waveCos);
    g.wavePhase = p.wavePhaseDegrees * kPi / 180.0;
  }
  int width = p.width, height = p.height;
  if (p.useCorners) {
    if (width == 0 || height == 0) {
      SetError(error, "placement by corners needs the image size");
      return false;
    }
    for (const PointF& c : p.corners) {
      if (!InRange(c.x, -4.0 * kMaxSide, 4.0 * kMaxSide) ||
          !InRange(c.y, -4.0 * kMaxSide, 4.0 * kMaxSide)) {
        SetError(error, "corner out of range");
        return false;
      }
    }
    double unit[9];
    if (!ConvexQuad(p.corners) || !UnitSquareToQuad(p.corners, unit)) {
      SetError(error, "corners do not form a convex quadrilateral");
      return false;
    }
    // The square's mapping expects coordinates from 0 to 1, so the u and v columns are divided by
    // the matrix size; u = columns then lands on 1.
    for (int r = 0; r < 3; ++r) {
      g.forward[3 * r + 0] = unit[3 * r + 0] / symbol.columns;
      g.forward[3 * r + 1] = unit[3 * r + 1] / symbol.rows;
      g.forward[3 * r + 2] = unit[3 * r + 2];
    }
  } else {
    if (!InRange(p.moduleSize, 0.25, 1000) || !InRange(p.angleDegrees, -1e6, 1e6) ||
        !InRange(p.offset.x, -kMaxSide, kMaxSide) || !InRange(p.offset.y, -kMaxSide, kMaxSide)) {
      SetError(error, "scene parameter out of range");
      return false;
    }
    double s, c;
    SinCosDegrees(p.angleDegrees, &s, &c);
    const double m = p.moduleSize;
    // Quiet zone and margin lie on both sides: 21 columns with a quiet zone of 4 and no margin are
    // 29 modules wide, or 116 pixels at 4 pixels a module.
    const double border = 2.0 * (p.quietZone + p.margin);
    const double w = (symbol.columns + border) * m, h = (symbol.rows + border) * m;
    if (width == 0) {
      // The bounding box of the rotated rectangle. The offset counts twice because the symbol
      // moves away from the image's centre and needs that much more room on one side, while the
      // image grows evenly.
      const double extent = std::fabs(w * c) + std::fabs(h * s) + 2.0 * std::fabs(p.offset.x);
      if (extent > kMaxSide) {
        SetError(error, "image would exceed 16384 pixels a side");
        return false;
      }
      width = std::max(1, SizeFromExtent(extent));
    }
    if (height == 0) {
      const double extent = std::fabs(w * s) + std::fabs(h * c) + 2.0 * std::fabs(p.offset.y);
      if (extent > kMaxSide) {
        SetError(error, "image would exceed 16384 pixels a side");
        return false;
      }
      height = std::max(1, SizeFromExtent(extent));
    }
    // x' = m (c (u - W/2) - s (v - H/2)) + cx, y' = m (s (u - W/2) + c (v - H/2)) + cy.
    const double cx = width / 2.0 + p.offset.x, cy = height / 2.0 + p.offset.y;
    const double hu = symbol.columns / 2.0, hv = symbol.rows / 2.0;
    g.forward[0] = m * c;
    g.forward[1] = -m * s;
    g.forward[2] = cx - m * (c * hu - s * hv);
    g.forward[3] = m * s;
    g.forward[4] = m * c;
    g.forward[5] = cy - m * (s * hu + c * hv);
    g.forward[6] = 0.0;
    g.forward[7] = 0.0;
    g.forward[8] = 1.0;
  }
  if (!Adjugate(g.forward, g.inverse)) {
    SetError(error, "degenerate placement");
    return false;
  }
  {
    // Runs before the lens fields are set, so the centre is still in the plane that the inverse
    // matrix works on. The sign of w there marks the valid side of the horizon for ToSymbol.
    const PointF centre = g.ToImage(symbol.columns / 2.0, symbol.rows / 2.0);
    const double w = g.inverse[6] * centre.x + g.inverse[7] * centre.y + g.inverse[8];
    g.inverseSign = w < 0.0 ? -1.0 : 1.0;
  }
  if (p.lensK1 != 0.0 || p.lensK2 != 0.0) {
    // The symbol must stay inside the radius where the lens folds back, or it would show
    // twice and have no inverse; its outline bounds its radius.
    const double radius = std::hypot(double(width), double(height)) / 2.0;
    const PointF centre{width / 2.0, height / 2.0};
    const double fold = LensFold(p.lensK1, p.lensK2);
    double reach = 0.0;
    const int steps = 256;
    for (int i = 0; i <= steps; ++i) {
      const double fu = symbol.columns * static_cast<double>(i) / steps;
      const double fv = symbol.rows * static_cast<double>(i) / steps;
      // These points are not yet distorted by the lens, which is what the fold radius has to be
      // compared with; the lens fields are therefore filled in only after this check.
      for (const PointF& q : {g.ToImage(fu, 0), g.ToImage(fu, symbol.rows), g.ToImage(0, fv),
                              g.ToImage(symbol.columns, fv)}) {
        reach = std::max(reach, std::hypot(q.x - centre.x, q.y - centre.y) / radius);
      }
    }
    if (!(reach < fold)) {
      SetError(error, "the lens distortion folds back within the symbol");
      return false;
    }
    g.lensK1 = p.lensK1;
    g.lensK2 = p.lensK2;
    g.lensCentre = centre;
    g.lensRadius = radius;
    g.lensFold = fold;
  }

  Scene scene;
  scene.geometry = g;
  scene.corners[CORNER_TOP_LEFT] = g.ToImage(0, 0);
  scene.corners[CORNER_TOP_RIGHT] = g.ToImage(symbol.columns, 0);
  scene.corners[CORNER_BOTTOM_RIGHT] = g.ToImage(symbol.columns, symbol.rows);
  scene.corners[CORNER_BOTTOM_LEFT] = g.ToImage(0, symbol.rows);

  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<double> img(count, p.light);
  const auto index = [width](int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x;
  };

  // Only pixels near the symbol need sub-sampling; its outline bounds it (a bend bows the
  // rows, so the outline is walked rather than its corners taken).
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  const int steps = 256;
  for (int i = 0; i <= steps; ++i) {
    const double fu = symbol.columns * static_cast<double>(i) / steps;
    const double fv = symbol.rows * static_cast<double>(i) / steps;
    const PointF pts[4] = {g.ToImage(fu, 0), g.ToImage(fu, symbol.rows), g.ToImage(0, fv),
                           g.ToImage(symbol.columns, fv)};
    for (const PointF& q : pts) {
      minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
      minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
    }
  }
  // Two pixels of slack cover outline points missed between the 257 steps. Clamping as double
  // before the cast avoids an integer overflow for far-off placements, and a symbol wholly outside
  // the image leaves an empty range.
  const int x0 = static_cast<int>(std::clamp(std::floor(minX) - 2.0, 0.0, double(width)));
  const int x1 = static_cast<int>(std::clamp(std::ceil(maxX) + 2.0, 0.0, double(width)));
  const int y0 = static_cast<int>(std::clamp(std::floor(minY) - 2.0, 0.0, double(height)));
  const int y1 = static_cast<int>(std::clamp(std::ceil(maxY) + 2.0, 0.0, double(height)));
  const int ss = p.supersample;
  const double samples = static_cast<double>(ss) * ss;
  const double dotRadius2 = p.dotDiameter * p.dotDiameter / 4.0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      int dark = 0;
      for (int j = 0; j < ss; ++j) {
        for (int i = 0; i < ss; ++i) {
          double u, v;
          // Samples sit at the centres of sub-cells: with supersample 4 they are at 0.125, 0.375,
          // 0.625 and 0.875. One with no place in the symbol's plane counts as light.
          if (!g.ToSymbol(PointF{x + (i + 0.5) / ss, y + (j + 0.5) / ss}, &u, &v)) {
            continue;
          }
          // Has to come before the casts, which truncate towards zero and would put -0.5 in column
          // 0.
          if (u >= 0.0 && v >= 0.0 && u < symbol.columns && v < symbol.rows) {
            const int row = static_cast<int>(v), column = static_cast<int>(u);
            if (p.dotDiameter <= 0.0) {
              dark += symbol.at(row, column) != 0;
            } else if (symbol.at(row, column) != 0) {
              // Distance from the module's centre. Only the module under the sample is tested, so
              // a dot wider than 1 is cut off at its cell's edge.
              const double du = u - column - 0.5, dv = v - row - 0.5;
              dark += du * du + dv * dv <= dotRadius2;
            }
          }
        }
      }
      // Blends by the covered share: 8 dark samples of 16 between light 220 and dark 20 give 120.
      img[index(x, y)] = p.light + (p.dark - p.light) * (dark / samples);
    }
  }

  if (p.clutter > 0) {
    // The symbol and its quiet zone stay clean: a pixel is off limits when any of its corners
    // falls inside the zone.
    const double q = p.quietZone;
    // The grid holds pixel corners, one more than the pixels in each direction, so neighbouring
    // pixels share their lookups.
    const std::size_t cw = static_cast<std::size_t>(width) + 1;
    std::vector<std::uint8_t> zone(cw * (static_cast<std::size_t>(height) + 1));
    for (int y = 0; y <= height; ++y) {
      for (int x = 0; x <= width; ++x) {
        double u, v;
        zone[y * cw + x] = g.ToSymbol(PointF{double(x), double(y)}, &u, &v) && u >= -q && v >= -q &&
                           u <= symbol.columns + q && v <= symbol.rows + q;
      }
    }
    std::vector<ClutterMark> marks;
    MakeClutter(p, width, height, &marks);
    for (const ClutterMark& mk : marks) {
      for (int y = std::max(0, mk.top); y < std::min(height, mk.bottom); ++y) {
        for (int x = std::max(0, mk.left); x < std::min(width, mk.right); ++x) {
          if (zone[y * cw + x] || zone[y * cw + x + 1] || zone[(y + 1) * cw + x] ||
              zone[(y + 1) * cw + x + 1]) {
            continue;
          }
          int in = 0;
          for (int j = 0; j < ss; ++j) {
            for (int i = 0; i < ss; ++i) {
              in += mk.Contains(x + (i + 0.5) / ss, y + (j + 0.5) / ss);
            }
          }
          if (in > 0) {
            const double cover = in / samples;
            // Marks are laid over one another in order, so a later one covers an earlier one where
            // they overlap.
            img[index(x, y)] = img[index(x, y)] * (1.0 - cover) + mk.level * cover;
          }
        }
      }
    }
  }

  FinishImage(p, width, height, &img, &scene.image);
  *out = std::move(scene);
  return true;
}

// Draws several symbols into one image. The tile decides placement and shape, look decides tones,
// dot size and the whole-image effects. A failing tile fails the whole call and leaves *out
// unwritten.
bool RenderCompositeScene(const std::vector<SceneTile>& tiles, const SceneParams& look, Scene* out,
                          std::string* error) {
  const int width = look.width, height = look.height;
  if (tiles.empty() || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    SetError(error, "a composite scene needs tiles and its image size");
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<double> img(count, look.light);
  Scene scene;
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const SceneTile& tile = tiles[t];
    SceneParams p = tile.params;
    p.dark = look.dark;
    p.light = look.light;
    p.dotDiameter = look.dotDiameter;
    // Effects are switched off for single tiles so that they act once on the merged image;
    // otherwise seams would show and noise or blur would apply twice.
    p.invert = false;
    p.illumination = p.vignette = p.blurSigma = p.noiseSigma = 0.0;
    p.clutter = 0;
    if (std::abs(tile.x) > kMaxSide || std::abs(tile.y) > kMaxSide) {
      SetError(error, "tile placed out of range");
      return false;
    }
    Scene one;
    if (!RenderScene(tile.symbol, p, &one, error)) {
      return false;
    }
    for (int y = 0; y < one.image.height; ++y) {
      const int iy = y + tile.y;
      if (iy < 0 || iy >= height) {
        continue;
      }
      for (int x = 0; x < one.image.width; ++x) {
        const int ix = x + tile.x;
        if (ix < 0 || ix >= width) {
          continue;
        }
        double& v = img[static_cast<std::size_t>(iy) * static_cast<std::size_t>(width) + ix];
        // The darker value wins, so with dark below light, the light background of one tile does
        // not erase modules of another that it overlaps.
        v = std::min(v, static_cast<double>(one.image.at(x, y)));
      }
    }
    std::array<PointF, 4> corners = one.corners;
    for (PointF& c : corners) {
      c.x += tile.x;
      c.y += tile.y;
    }
    // Only the first tile's full geometry is kept; the others contribute their corners alone.
    if (t == 0) {
      // The first symbol's mapping, moved by its tile's offset: image = translation * forward.
      SceneGeometry g = one.geometry;
      // Adding the offset times the w row survives the division by w as a plain shift: (X + tile.x
      // * w) / w is X / w + tile.x.
      for (int k = 0; k < 3; ++k) {
        g.forward[k] += tile.x * g.forward[6 + k];
        g.forward[3 + k] += tile.y * g.forward[6 + k];
      }
      // The lens acts about the tile's centre, which moves with it.
      g.lensCentre.x += tile.x;
      g.lensCentre.y += tile.y;
      // The inverse has to follow the moved matrix. inverseSign stays valid, because a shifted
      // point gets the same w from the new inverse as it had from the old one.
      if (!Adjugate(g.forward, g.inverse)) {
        SetError(error, "degenerate placement");
        return false;
      }
      scene.geometry = g;
      scene.corners = corners;
    } else {
      scene.moreCorners.push_back(corners);
    }
  }
  FinishImage(look, width, height, &img, &scene.image);
  *out = std::move(scene);
  return true;
}

// The left column, read from the bottom up, becomes the top row, so 2 rows by 3 columns turn into
// 3 by 2.
Modules RotateClockwise(const Modules& symbol) {
  Modules r;
  r.rows = symbol.columns;
  r.columns = symbol.rows;
  r.cells.resize(symbol.cells.size());
  for (int row = 0; row < r.rows; ++row) {
    for (int col = 0; col < r.columns; ++col) {
      r.cells[static_cast<std::size_t>(row) * r.columns + col] =
          symbol.at(symbol.rows - 1 - col, row);
    }
  }
  return r;
}

// Reads from the source while writing to the copy, so no cell is overwritten before it is used.
Modules MirrorColumns(const Modules& symbol) {
  Modules r = symbol;
  for (int row = 0; row < r.rows; ++row) {
    for (int col = 0; col < r.columns; ++col) {
      r.cells[static_cast<std::size_t>(row) * r.columns + col] =
          symbol.at(row, symbol.columns - 1 - col);
    }
  }
  return r;
}

}  // namespace dm::testkit
