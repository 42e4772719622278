// A quadrilateral for one component: its convex hull, the hull's minimum-area rectangle for the
// orientation, each side fitted to the hull edges along it (so that a corner the hull cuts, such
// as the light corner where an ECC200 symbol's clock tracks meet, does not move the side), and
// each half of each side moved onto the outermost ink, which corrects the side for perspective,
// for clock modules that do not touch the component and for the growth of a dilated map.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "contour/contour_steps.h"
#include "foundation/alloc.h"

namespace dm {

namespace {

struct P {
  int x;
  int y;
};

struct V {
  double x;
  double y;
};

// n . p = c, |n| = 1, n pointing out of the shape.
struct Side {
  V n;
  double c;
};

constexpr int MAX_HULL = 256;
// A hull filling less than this share of its minimum-area rectangle (or a little more, with a
// long edge turned too far from the rectangle to be a side) is no rectangle seen at a mild
// slant; when four of its vertices span the next share of it, it is a quadrilateral.
constexpr double kTrapezoidRectShare = 0.85;
constexpr double kTrapezoidHullShare = 0.85;
// The outline holds all of the ink: a quadrilateral through hull vertices that leaves more of
// the hull outside than this has cut a corner (the light corner of a small symbol).
constexpr double kTrapezoidCover = 0.95;

double Cross(V o, V a, V b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

long long CrossI(P o, P a, P b) {
  return static_cast<long long>(a.x - o.x) * (b.y - o.y) -
         static_cast<long long>(a.y - o.y) * (b.x - o.x);
}

bool Intersect(const Side& a, const Side& b, V* out) {
  const double det = a.n.x * b.n.y - a.n.y * b.n.x;
  if (std::fabs(det) < 1e-9) {
    return false;
  }
  out->x = (a.c * b.n.y - a.n.y * b.c) / det;
  out->y = (a.n.x * b.c - a.c * b.n.x) / det;
  return std::isfinite(out->x) && std::isfinite(out->y);
}

// Walks the component from its seed, marking its cells visited and keeping each row's extremes.
// False when the walk would need more pending cells than the scratch allows.
bool Walk(const ContourLevel& level, uint8 kind, const ContourComponent& c, ContourScratch* scratch,
          std::int64_t* area) {
  const uint8 visit = static_cast<uint8>(kind << 2);
  // A cell is open to the walk when it holds the kind (a single bit) and is not yet visited:
  // one compare.
  const uint8 openMask = static_cast<uint8>(kind | visit);
  auto open = [&](uint8 v) { return (v & openMask) == kind; };
  const int rows = c.y1 - c.y0 + 1;
  for (int r = 0; r < rows; ++r) {
    scratch->rowMin[r] = level.width;
    scratch->rowMax[r] = -1;
  }
  int* stack = scratch->stack;
  int pending = 0;
  stack[0] = c.seedX;
  stack[1] = c.seedY;
  pending = 1;
  *area = 0;
  while (pending > 0) {
    --pending;
    const int x = stack[2 * pending];
    const int y = stack[2 * pending + 1];
    uint8* row = level.map + static_cast<std::ptrdiff_t>(y) * level.width;
    if (!open(row[x])) {
      continue;
    }
    int l = x;
    while (l > 0 && open(row[l - 1])) {
      --l;
    }
    int r = x;
    while (r + 1 < level.width && open(row[r + 1])) {
      ++r;
    }
    for (int k = l; k <= r; ++k) {
      row[k] = static_cast<uint8>(row[k] | visit);
    }
    *area += r - l + 1;
    const int ry = y - c.y0;
    if (ry < 0 || ry >= rows) {
      return false;  // cannot happen for a component streamed from this map
    }
    scratch->rowMin[ry] = l < scratch->rowMin[ry] ? l : scratch->rowMin[ry];
    scratch->rowMax[ry] = r > scratch->rowMax[ry] ? r : scratch->rowMax[ry];
    for (int ny = y - 1; ny <= y + 1; ny += 2) {
      if (ny < 0 || ny >= level.height) {
        continue;
      }
      const uint8* nrow = level.map + static_cast<std::ptrdiff_t>(ny) * level.width;
      const int a = l > 0 ? l - 1 : 0;
      const int b = r + 1 < level.width ? r + 1 : level.width - 1;
      bool inSpan = false;
      for (int k = a; k <= b; ++k) {
        const bool here = open(nrow[k]);
        if (here && !inSpan) {
          if (pending >= scratch->stackLimit) {
            return false;
          }
          stack[2 * pending] = k;
          stack[2 * pending + 1] = ny;
          ++pending;
        }
        inSpan = here;
      }
    }
  }
  return true;
}

// The convex hull of the component's cells, counter-clockwise in the sense that the inside lies
// to the left of every edge (positive cross products). Returns the vertex count.
int Hull(const ContourComponent& c, ContourScratch* scratch) {
  // Each corner row Y of the cells (Y from y0 to y1 + 1) contributes its leftmost and rightmost
  // cell corner, already in (Y, x) order.
  P* pts = reinterpret_cast<P*>(scratch->points);
  int n = 0;
  const int rows = c.y1 - c.y0 + 1;
  for (int r = 0; r <= rows; ++r) {
    int left = INT32_MAX;
    int right = INT32_MIN;
    for (int k = r - 1; k <= r; ++k) {
      if (k < 0 || k >= rows || scratch->rowMax[k] < 0) {
        continue;
      }
      left = scratch->rowMin[k] < left ? scratch->rowMin[k] : left;
      right = scratch->rowMax[k] + 1 > right ? scratch->rowMax[k] + 1 : right;
    }
    if (right == INT32_MIN) {
      continue;
    }
    pts[n++] = P{left, c.y0 + r};
    if (right != left) {
      pts[n++] = P{right, c.y0 + r};
    }
  }
  // Andrew's monotone chain over points sorted by (y, x).
  P* hull = reinterpret_cast<P*>(scratch->hull);
  int k = 0;
  for (int i = 0; i < n; ++i) {
    while (k >= 2 && CrossI(hull[k - 2], hull[k - 1], pts[i]) <= 0) {
      --k;
    }
    hull[k++] = pts[i];
  }
  for (int i = n - 2, t = k + 1; i >= 0; --i) {
    while (k >= t && CrossI(hull[k - 2], hull[k - 1], pts[i]) <= 0) {
      --k;
    }
    hull[k++] = pts[i];
  }
  return k > 1 ? k - 1 : k;
}

// Total least squares through segments weighted by their length: the line through their centre
// of mass along the principal axis. False for no weight.
bool FitSegments(const V* a, const V* b, int count, Side* out, V outward) {
  double sw = 0.0;
  double sx = 0.0;
  double sy = 0.0;
  for (int i = 0; i < count; ++i) {
    const double len = std::hypot(b[i].x - a[i].x, b[i].y - a[i].y);
    sw += len;
    sx += len * (a[i].x + b[i].x) / 2;
    sy += len * (a[i].y + b[i].y) / 2;
  }
  if (sw <= 0.0) {
    return false;
  }
  const double mx = sx / sw;
  const double my = sy / sw;
  double cxx = 0.0;
  double cxy = 0.0;
  double cyy = 0.0;
  for (int i = 0; i < count; ++i) {
    const double len = std::hypot(b[i].x - a[i].x, b[i].y - a[i].y);
    const double ax = a[i].x - mx;
    const double ay = a[i].y - my;
    const double dx = b[i].x - a[i].x;
    const double dy = b[i].y - a[i].y;
    // The second moments of a uniform segment from a to a + d.
    cxx += len * (ax * ax + ax * dx + dx * dx / 3);
    cyy += len * (ay * ay + ay * dy + dy * dy / 3);
    cxy += len * (ax * ay + (ax * dy + ay * dx) / 2 + dx * dy / 3);
  }
  const double angle = 0.5 * std::atan2(2 * cxy, cxx - cyy);
  V n{-std::sin(angle), std::cos(angle)};
  if (n.x * outward.x + n.y * outward.y < 0) {
    n.x = -n.x;
    n.y = -n.y;
  }
  out->n = n;
  out->c = n.x * mx + n.y * my;
  return true;
}

// The share of samples on `full` holding ink along the segment from a to b moved by `offset`
// along n; samples outside the image count as no ink.
double InkShare(const ContourLevel& full, uint8 kind, V a, V b, V n, double offset) {
  const double len = std::hypot(b.x - a.x, b.y - a.y);
  int samples = static_cast<int>(len);
  samples = samples < 3 ? 3 : (samples > 64 ? 64 : samples);
  int ink = 0;
  for (int i = 0; i < samples; ++i) {
    const double t = (i + 0.5) / samples;
    const double x = a.x + t * (b.x - a.x) + offset * n.x;
    const double y = a.y + t * (b.y - a.y) + offset * n.y;
    if (!(x >= 0.0 && y >= 0.0 && x < full.width && y < full.height)) {
      continue;
    }
    const int px = static_cast<int>(x);
    const int py = static_cast<int>(y);
    if ((full.map[static_cast<std::ptrdiff_t>(py) * full.width + px] & kind) != 0) {
      ++ink;
    }
  }
  return static_cast<double>(ink) / samples;
}

double QuadArea(const V* q) {
  double s = 0.0;
  for (int i = 0; i < 4; ++i) {
    const V& a = q[i];
    const V& b = q[(i + 1) % 4];
    s += a.x * b.y - b.x * a.y;
  }
  return std::fabs(s) / 2;
}

bool Convex(const V* q) {
  int sign = 0;
  for (int i = 0; i < 4; ++i) {
    const double c = Cross(q[i], q[(i + 1) % 4], q[(i + 2) % 4]);
    const int s = c > 0 ? 1 : (c < 0 ? -1 : 0);
    if (s == 0 || (sign != 0 && s != sign)) {
      return false;
    }
    sign = s;
  }
  return true;
}

bool CornersFromSides(const Side* sides, V* corners) {
  for (int k = 0; k < 4; ++k) {
    if (!Intersect(sides[k], sides[(k + 1) % 4], &corners[k])) {
      return false;
    }
  }
  return Convex(corners);
}

// The quadrilateral of four hull vertices with the largest area: for each first vertex i the
// opposite vertex j runs round the hull, and the farthest vertex on either side of the diagonal
// i-j only moves forwards with it. Returns that area, the vertices' indices in `pick`.
double LargestInscribedQuad(const V* hull, int n, int* pick) {
  double best = 0.0;
  for (int i = 0; i < n; ++i) {
    // Offsets from i: k in (0, jj), l in (jj, n).
    int kk = 1;
    int ll = 3;
    for (int jj = 2; jj < n - 1; ++jj) {
      const V& pi = hull[i];
      const V& pj = hull[(i + jj) % n];
      while (kk + 1 < jj && std::fabs(Cross(pi, hull[(i + kk + 1) % n], pj)) >=
                                std::fabs(Cross(pi, hull[(i + kk) % n], pj))) {
        ++kk;
      }
      ll = ll <= jj ? jj + 1 : ll;
      while (ll + 1 < n && std::fabs(Cross(pj, hull[(i + ll + 1) % n], pi)) >=
                               std::fabs(Cross(pj, hull[(i + ll) % n], pi))) {
        ++ll;
      }
      const double area = 0.5 * (std::fabs(Cross(pi, hull[(i + kk) % n], pj)) +
                                 std::fabs(Cross(pj, hull[(i + ll) % n], pi)));
      if (area > best) {
        best = area;
        pick[0] = i;
        pick[1] = (i + kk) % n;
        pick[2] = (i + jj) % n;
        pick[3] = (i + ll) % n;
      }
    }
  }
  return best;
}

// Sides k through hull vertices pick[k - 1] and pick[k] (corner k where sides k and k + 1
// meet), each fitted to the hull edges lying along its chord, so that an edge cutting a corner
// does not tilt it.
bool SidesFromHullCorners(const V* hull, int n, const int* pick, double tol, Side* sides) {
  V centre{0.0, 0.0};
  for (int k = 0; k < 4; ++k) {
    centre.x += hull[pick[k]].x / 4;
    centre.y += hull[pick[k]].y / 4;
  }
  for (int k = 0; k < 4; ++k) {
    const V a = hull[pick[(k + 3) % 4]];
    const V b = hull[pick[k]];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (len <= 0.0) {
      return false;
    }
    Side seed;
    seed.n = V{(b.y - a.y) / len, -(b.x - a.x) / len};
    if (seed.n.x * (a.x - centre.x) + seed.n.y * (a.y - centre.y) < 0) {
      seed.n = V{-seed.n.x, -seed.n.y};
    }
    seed.c = seed.n.x * a.x + seed.n.y * a.y;
    const V outward = seed.n;
    V segA[MAX_HULL];
    V segB[MAX_HULL];
    for (int pass = 0; pass < 2; ++pass) {
      int count = 0;
      for (int i = 0; i < n; ++i) {
        const V p = hull[i];
        const V q = hull[(i + 1) % n];
        if (std::fabs(seed.n.x * p.x + seed.n.y * p.y - seed.c) <= tol &&
            std::fabs(seed.n.x * q.x + seed.n.y * q.y - seed.c) <= tol) {
          segA[count] = p;
          segB[count] = q;
          ++count;
        }
      }
      Side fitted;
      if (!FitSegments(segA, segB, count, &fitted, outward)) {
        break;
      }
      seed = fitted;
    }
    sides[k] = seed;
  }
  return true;
}
}  // namespace

bool ContourScratchInit(ContourScratch* scratch, int rows, int stackLimit) {
  std::memset(scratch, 0, sizeof(*scratch));
  const std::size_t r = static_cast<std::size_t>(rows) + 2;
  const std::size_t limit = static_cast<std::size_t>(stackLimit > 16 ? stackLimit : 16);
  // Row extremes, hull input (two corners per corner row) and output, the walk's stack.
  auto* block = static_cast<int*>(DmAlloc((2 * r + 4 * r + 4 * r + 2 * limit) * sizeof(int)));
  if (block == nullptr) {
    return false;
  }
  scratch->rowMin = block;
  scratch->rowMax = block + r;
  scratch->points = block + 2 * r;
  scratch->hull = block + 6 * r;
  scratch->stack = block + 10 * r;
  scratch->capacity = rows;
  scratch->stackLimit = static_cast<int>(limit);
  return true;
}

void ContourScratchRelease(ContourScratch* scratch) {
  DmFree(scratch->rowMin);
  std::memset(scratch, 0, sizeof(*scratch));
}

int FitComponentQuad(const ContourLevel& level, const ContourLevel& full, uint8 kind,
                     const ContourComponent& component, ContourScratch* scratch, ContourQuad* out) {
  const ContourComponent& c = component;
  // One kind at a time: the walk's test for an open cell relies on a single bit.
  if ((kind != CONTOUR_DARK && kind != CONTOUR_LIGHT) || c.y1 - c.y0 + 1 > scratch->capacity ||
      c.seedX < 0 || c.seedY < 0 || c.seedX >= level.width || c.seedY >= level.height) {
    return ERR_BAD_ARG;
  }
  std::int64_t cells = 0;
  if (!Walk(level, kind, c, scratch, &cells)) {
    return ERR_NOT_FOUND;
  }
  const int hullCount = Hull(c, scratch);
  if (hullCount < 3) {
    return ERR_NOT_FOUND;
  }
  const double s = level.scale;
  // The hull in image pixels; a long hull is thinned to every k-th vertex, still convex.
  const P* hp = reinterpret_cast<const P*>(scratch->hull);
  V hull[MAX_HULL];
  const int stride = (hullCount + MAX_HULL - 1) / MAX_HULL;
  int n = 0;
  for (int i = 0; i < hullCount && n < MAX_HULL; i += stride) {
    hull[n++] = V{hp[i].x * s, hp[i].y * s};
  }
  double hullArea = 0.0;
  for (int i = 0; i < n; ++i) {
    hullArea += hull[i].x * hull[(i + 1) % n].y - hull[(i + 1) % n].x * hull[i].y;
  }
  hullArea = std::fabs(hullArea) / 2;
  if (n < 3 || hullArea <= 0.0) {
    return ERR_NOT_FOUND;
  }

  // Minimum-area rectangle: one of its sides lies along a hull edge.
  double bestArea = -1.0;
  V bu{1.0, 0.0};
  double bMinA = 0, bMaxA = 0, bMinB = 0, bMaxB = 0;
  for (int i = 0; i < n; ++i) {
    const V a = hull[i];
    const V b = hull[(i + 1) % n];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (len <= 0.0) {
      continue;
    }
    const V u{(b.x - a.x) / len, (b.y - a.y) / len};
    double minA = 1e300, maxA = -1e300, minB = 1e300, maxB = -1e300;
    for (int j = 0; j < n; ++j) {
      const double pa = u.x * hull[j].x + u.y * hull[j].y;
      const double pb = -u.y * hull[j].x + u.x * hull[j].y;
      minA = pa < minA ? pa : minA;
      maxA = pa > maxA ? pa : maxA;
      minB = pb < minB ? pb : minB;
      maxB = pb > maxB ? pb : maxB;
    }
    const double area = (maxA - minA) * (maxB - minB);
    if (bestArea < 0.0 || area < bestArea) {
      bestArea = area;
      bu = u;
      bMinA = minA;
      bMaxA = maxA;
      bMinB = minB;
      bMaxB = maxB;
    }
  }
  if (bestArea <= 0.0) {
    return ERR_NOT_FOUND;
  }
  const V w{-bu.y, bu.x};
  // Outward normals turning by a quarter each, so that sides k and k + 1 meet at corner k.
  Side rect[4] = {{V{-w.x, -w.y}, -bMinB}, {bu, bMaxA}, {w, bMaxB}, {V{-bu.x, -bu.y}, -bMinA}};
  const double extentA = bMaxA - bMinA;
  const double extentB = bMaxB - bMinB;

  // Each hull edge belongs to the side its outward normal faces most.
  Side sides[4];
  bool steepSide = false;  // a long hull edge turned further than perspective turns a side
  for (int k = 0; k < 4; ++k) {
    V segA[MAX_HULL];
    V segB[MAX_HULL];
    const double along = (k % 2 == 0) ? extentA : extentB;
    const double tol = 1.0 + 0.75 * s + 0.015 * along;
    int longest = -1;
    double longestLen = 0.0;
    for (int i = 0; i < n; ++i) {
      const V a = hull[i];
      const V b = hull[(i + 1) % n];
      const double len = std::hypot(b.x - a.x, b.y - a.y);
      if (len <= 0.0) {
        continue;
      }
      const V o{(b.y - a.y) / len, -(b.x - a.x) / len};
      int face = 0;
      double bestDot = -2.0;
      for (int m = 0; m < 4; ++m) {
        const double d = o.x * rect[m].n.x + o.y * rect[m].n.y;
        if (d > bestDot) {
          bestDot = d;
          face = m;
        }
      }
      if (face == k && len > longestLen) {
        longestLen = len;
        longest = i;
      }
    }
    sides[k] = rect[k];
    if (longest < 0) {
      continue;
    }
    // The longest edge's line, then every edge of the side lying along it, fitted together.
    Side seed;
    {
      const V a = hull[longest];
      const V b = hull[(longest + 1) % n];
      const double len = std::hypot(b.x - a.x, b.y - a.y);
      seed.n = V{(b.y - a.y) / len, -(b.x - a.x) / len};
      seed.c = seed.n.x * a.x + seed.n.y * a.y;
    }
    for (int pass = 0; pass < 2; ++pass) {
      int count = 0;
      for (int i = 0; i < n; ++i) {
        const V a = hull[i];
        const V b = hull[(i + 1) % n];
        const double da = std::fabs(seed.n.x * a.x + seed.n.y * a.y - seed.c);
        const double db = std::fabs(seed.n.x * b.x + seed.n.y * b.y - seed.c);
        if (da <= tol && db <= tol) {
          segA[count] = a;
          segB[count] = b;
          ++count;
        }
      }
      Side fitted;
      if (!FitSegments(segA, segB, count, &fitted, rect[k].n)) {
        break;
      }
      seed = fitted;
    }
    // A side more than about 20 degrees off the rectangle's (mild perspective turns sides less)
    // follows a cut corner or damage, not the outline.
    if (seed.n.x * rect[k].n.x + seed.n.y * rect[k].n.y > 0.94) {
      sides[k] = seed;
    } else if (longestLen > 0.5 * along) {
      steepSide = true;
    }
  }
  V corners[4];
  // The fitted sides must keep close to the rectangle: a quadrilateral far larger or smaller
  // than it has taken some side from elsewhere.
  const bool fitted = CornersFromSides(sides, corners);
  const double fittedArea = fitted ? QuadArea(corners) : 0.0;
  if (!fitted || fittedArea > 1.25 * bestArea || fittedArea < 0.75 * bestArea) {
    for (int k = 0; k < 4; ++k) {
      sides[k] = rect[k];
    }
    if (!CornersFromSides(sides, corners)) {
      return ERR_NOT_FOUND;
    }
  }
  // A symbol seen steeply is a strong trapezoid, far from its minimum-area rectangle, whose
  // sides then come from the wrong hull edges; when four of the hull's vertices span nearly all
  // of it, the quadrilateral through those corners, its sides fitted to the hull edges between
  // them, replaces the rectangle's when it keeps closer to the hull's area (a small symbol's
  // light corner cuts its hull by a whole module, and there the rectangle's sides are right).
  if ((hullArea < kTrapezoidRectShare * bestArea || (steepSide && hullArea < 0.93 * bestArea)) &&
      n >= 4) {
    int pick[4] = {0, 0, 0, 0};
    const double inscribed = LargestInscribedQuad(hull, n, pick);
    Side hullSides[4];
    V hullCorners[4];
    const double tol = 1.0 + 0.75 * s + 0.01 * std::sqrt(hullArea);
    if (inscribed >= kTrapezoidHullShare * hullArea &&
        SidesFromHullCorners(hull, n, pick, tol, hullSides) &&
        CornersFromSides(hullSides, hullCorners)) {
      const double area = QuadArea(hullCorners);
      const double before = QuadArea(corners);
      if (area < 1.15 * hullArea && area > kTrapezoidCover * hullArea &&
          std::fabs(area - hullArea) < std::fabs(before - hullArea)) {
        for (int k = 0; k < 4; ++k) {
          sides[k] = hullSides[k];
          corners[k] = hullCorners[k];
        }
      }
    }
  }

  // Each half of each side onto the outermost ink, searched from outside inwards. At full
  // resolution the hull lies on the ink, and a clock track that does not touch the component
  // lies up to a module outside it; on a dilated map the hull lies up to 1.41 `scale` pixels
  // outside.
  const double minExtent = extentA < extentB ? extentA : extentB;
  double outside;
  double inside;
  if (level.scale == 1) {
    const double runLength = c.runs > 0 ? static_cast<double>(c.area) / c.runs : 1.0;
    outside = 0.8 * runLength;
    outside = outside < 2.0 ? 2.0 : outside;
    outside = outside > 0.25 * minExtent ? 0.25 * minExtent : outside;
    inside = 1.5;
  } else {
    // A cell of a dilated map reaches up to its diagonal, 1.41 scale, beyond a slanted edge.
    outside = 1.0;
    inside = 1.5 * s + 2.0;
  }
  const double step = (outside + inside) / 48 > 0.5 ? (outside + inside) / 48 : 0.5;
  const V centre{(corners[0].x + corners[1].x + corners[2].x + corners[3].x) / 4,
                 (corners[0].y + corners[1].y + corners[2].y + corners[3].y) / 4};
  Side refined[4];
  for (int k = 0; k < 4; ++k) {
    const V a = corners[(k + 3) % 4];
    const V b = corners[k];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    refined[k] = sides[k];
    if (len < 4.0) {
      continue;
    }
    V nrm{(b.y - a.y) / len, -(b.x - a.x) / len};
    const V mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
    if (nrm.x * (mid.x - centre.x) + nrm.y * (mid.y - centre.y) < 0) {
      nrm.x = -nrm.x;
      nrm.y = -nrm.y;
    }
    V moved[2];
    for (int h = 0; h < 2; ++h) {
      const double t0 = h == 0 ? 0.08 : 0.5;
      const double t1 = h == 0 ? 0.5 : 0.92;
      const V p0{a.x + t0 * (b.x - a.x), a.y + t0 * (b.y - a.y)};
      const V p1{a.x + t1 * (b.x - a.x), a.y + t1 * (b.y - a.y)};
      double found = 0.0;
      for (double o = outside; o >= -inside; o -= step) {
        // Ink beyond the component that goes on outwards is ground the symbol touches across
        // a thin quiet zone (a dark vial around a label), not its outline: that lies inside
        // the gap. Within a pixel of the hull the component's own ink decides.
        if (InkShare(full, kind, p0, p1, nrm, o) >= 0.25 &&
            (o <= 1.0 || InkShare(full, kind, p0, p1, nrm, o + 1.0) < 0.5 ||
             InkShare(full, kind, p0, p1, nrm, o + 2.0) < 0.5)) {
          found = o + step / 2;
          break;
        }
      }
      moved[h] = V{(p0.x + p1.x) / 2 + found * nrm.x, (p0.y + p1.y) / 2 + found * nrm.y};
    }
    const double ml = std::hypot(moved[1].x - moved[0].x, moved[1].y - moved[0].y);
    if (ml <= 0.0) {
      continue;
    }
    Side r;
    r.n = V{(moved[1].y - moved[0].y) / ml, -(moved[1].x - moved[0].x) / ml};
    if (r.n.x * nrm.x + r.n.y * nrm.y < 0) {
      r.n.x = -r.n.x;
      r.n.y = -r.n.y;
    }
    r.c = r.n.x * moved[0].x + r.n.y * moved[0].y;
    if (r.n.x * nrm.x + r.n.y * nrm.y > 0.9) {
      refined[k] = r;
    }
  }
  V final[4];
  if (CornersFromSides(refined, final)) {
    std::memcpy(corners, final, sizeof(final));
  }

  double shortest = 1e300;
  double longestSide = 0.0;
  for (int k = 0; k < 4; ++k) {
    const double len =
        std::hypot(corners[(k + 1) % 4].x - corners[k].x, corners[(k + 1) % 4].y - corners[k].y);
    shortest = len < shortest ? len : shortest;
    longestSide = len > longestSide ? len : longestSide;
  }
  // The smallest symbol side is 8 modules of 1.5 pixels; the longest DMRE is 18 times as long
  // as it is high.
  if (shortest < 9.0 || longestSide > 24.0 * shortest) {
    return ERR_NOT_FOUND;
  }
  const double quadArea = QuadArea(corners);
  if (!(quadArea > 0.0)) {
    return ERR_NOT_FOUND;
  }
  // Symbol-like: the hull fills its quadrilateral, and at full resolution the ink fills a part
  // of the hull (a solid blob is no symbol; on a dilated map a symbol is nearly solid).
  double rectangular = hullArea / quadArea;
  rectangular = rectangular > 1.0 ? 1.0 / rectangular : rectangular;
  // A symbol's hull misses its light corner and some of its clock tracks: from 0.85 on, every
  // shape is rectangular enough, and size decides.
  rectangular = rectangular > 0.85 ? 1.0 : rectangular / 0.85;
  const double fill = static_cast<double>(cells) * s * s / hullArea;
  double texture = 1.0;
  if (level.scale == 1) {
    if (fill > 0.92) {
      texture = 0.5;
    } else if (fill < 0.25) {
      texture = fill / 0.25;
    }
  }
  // The finder: two adjacent sides solid with ink just inside the outline, where clock tracks,
  // data and the edges of other shapes hold ink only here and there.
  double solidity = 0.0;
  {
    const V mid{(corners[0].x + corners[1].x + corners[2].x + corners[3].x) / 4,
                (corners[0].y + corners[1].y + corners[2].y + corners[3].y) / 4};
    double share[4];
    for (int k = 0; k < 4; ++k) {
      const V a = corners[(k + 3) % 4];
      const V b = corners[k];
      const double len = std::hypot(b.x - a.x, b.y - a.y);
      V inward{-(b.y - a.y) / len, (b.x - a.x) / len};
      const V m{(a.x + b.x) / 2, (a.y + b.y) / 2};
      if (inward.x * (mid.x - m.x) + inward.y * (mid.y - m.y) < 0) {
        inward.x = -inward.x;
        inward.y = -inward.y;
      }
      const V p0{a.x + 0.1 * (b.x - a.x), a.y + 0.1 * (b.y - a.y)};
      const V p1{a.x + 0.9 * (b.x - a.x), a.y + 0.9 * (b.y - a.y)};
      share[k] = 0.0;
      for (double o = 0.5; o <= 2.5; o += 0.5) {
        const double v = InkShare(full, kind, p0, p1, inward, o);
        share[k] = v > share[k] ? v : share[k];
      }
    }
    for (int k = 0; k < 4; ++k) {
      const double pair = share[k] < share[(k + 1) % 4] ? share[k] : share[(k + 1) % 4];
      solidity = pair > solidity ? pair : solidity;
    }
  }
  texture *= solidity > 0.3 ? solidity * solidity : 0.09;
  // A component reaching all four borders is most often the image's ground around everything
  // else; a symbol filling the image is one too, and then competes only with such grounds.
  if (c.x0 == 0 && c.y0 == 0 && c.x1 == level.width - 1 && c.y1 == level.height - 1) {
    texture *= 0.5;
  }
  for (int k = 0; k < 4; ++k) {
    out->quad.x[k] = corners[k].x;
    out->quad.y[k] = corners[k].y;
  }
  out->lightOnDark = kind == CONTOUR_LIGHT;
  out->scale = level.scale;
  out->score = std::log(quadArea) * rectangular * rectangular * texture;
  return OK;
}

}  // namespace dm
