#include "contour/grid_model.h"

#include <cmath>
#include <cstddef>

namespace dm {
namespace {

// A mapping whose denominator falls this low at a corner foreshortens the far side more than
// twentyfold: no print seen that way is readable, and the mapping is near its horizon.
constexpr double kMinDenominator = 0.05;

bool Finite(double v) {
  return v == v && v > -1e12 && v < 1e12;
}

template <typename Visit>
void ForEachFixedModule(const GridLayout& layout, Visit visit) {
  const int a = layout.blockRows;
  const int w = layout.blockColumns;
  for (int i = 0; i < layout.regionRows; ++i) {
    for (int j = 0; j < layout.regionColumns; ++j) {
      const int r0 = i * a;
      const int c0 = j * w;
      for (int cc = 0; cc < w; ++cc) {
        visit(r0, c0 + cc, cc == 0 || cc % 2 == 0 ? 1 : 0);  // clock along the top
        visit(r0 + a - 1, c0 + cc, 1);                       // solid along the bottom
      }
      for (int rr = 1; rr < a - 1; ++rr) {
        visit(r0 + rr, c0, 1);                    // solid down the left
        visit(r0 + rr, c0 + w - 1, rr % 2 == 1);  // clock down the right
      }
    }
  }
}

// The outer border alone: the finder and the outer clock tracks, each module once.
template <typename Visit>
void ForEachBorderModule(const GridLayout& layout, Visit visit) {
  const int lastRow = layout.rows - 1, lastColumn = layout.columns - 1;
  for (int c = 0; c <= lastColumn; ++c) {
    visit(0, c, c % 2 == 0 ? 1 : 0);
    visit(lastRow, c, 1);
  }
  for (int r = 1; r < lastRow; ++r) {
    visit(r, 0, 1);
    visit(r, lastColumn, r % 2 == 1 ? 1 : 0);
  }
}

}  // namespace

bool MakeGridMap(const GridCorners& corners, int rows, int columns, GridMap* out) {
  for (int i = 0; i < 4; ++i) {
    if (!Finite(corners.x[i]) || !Finite(corners.y[i])) {
      return false;
    }
  }
  if (rows <= 0 || columns <= 0) {
    return false;
  }
  const double x0 = corners.x[0], y0 = corners.y[0];
  const double x1 = corners.x[1], y1 = corners.y[1];
  const double x2 = corners.x[2], y2 = corners.y[2];
  const double x3 = corners.x[3], y3 = corners.y[3];
  const double dx1 = x1 - x2, dy1 = y1 - y2;
  const double dx2 = x3 - x2, dy2 = y3 - y2;
  const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  const double det = dx1 * dy2 - dx2 * dy1;
  if (!(std::fabs(det) > 1e-9)) {
    return false;
  }
  GridMap m{};
  m.g = (sx * dy2 - dx2 * sy) / det;
  m.h = (dx1 * sy - sx * dy1) / det;
  m.a = x1 - x0 + m.g * x1;
  m.b = x3 - x0 + m.h * x3;
  m.c = x0;
  m.d = y1 - y0 + m.g * y1;
  m.e = y3 - y0 + m.h * y3;
  m.f = y0;
  m.columns = columns;
  m.rows = rows;
  // w is affine in (s, t): positive at the four corners means positive over the whole symbol,
  // so the image of the unit square is the convex quadrilateral given.
  const double w[4] = {1.0, 1.0 + m.g, 1.0 + m.g + m.h, 1.0 + m.h};
  for (double wi : w) {
    if (!(wi > kMinDenominator)) {
      return false;
    }
  }
  // A convex quadrilateral has the same turn at every corner; a folded one does not.
  double sign = 0.0;
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4, k = (i + 2) % 4;
    const double cross = (corners.x[j] - corners.x[i]) * (corners.y[k] - corners.y[j]) -
                         (corners.y[j] - corners.y[i]) * (corners.x[k] - corners.x[j]);
    if (!(std::fabs(cross) > 1e-9) || (sign != 0.0 && (cross > 0.0) != (sign > 0.0))) {
      return false;
    }
    sign = cross;
  }
  *out = m;
  return true;
}

void MakeGridLayout(const SymbolSize& size, GridLayout* out) {
  const ModuleExtent interior = RegionInteriorSize(size);
  out->rows = size.rows;
  out->columns = size.columns;
  out->blockRows = interior.rows + 2;
  out->blockColumns = interior.columns + 2;
  out->regionRows = size.rows / out->blockRows;
  out->regionColumns = size.columns / out->blockColumns;
}

int FixedModuleValue(const GridLayout& layout, int row, int column) {
  const int rr = row % layout.blockRows;
  const int cc = column % layout.blockColumns;
  if (cc == 0 || rr == layout.blockRows - 1) {
    return 1;
  }
  if (rr == 0) {
    return cc % 2 == 0 ? 1 : 0;
  }
  if (cc == layout.blockColumns - 1) {
    return rr % 2 == 1 ? 1 : 0;
  }
  return -1;
}

void ScorePattern(const GrayView& view, bool invert, const GridLayout& layout, const GridMap& map,
                  bool quietRing, float* scratch, PatternScore* out, const GridFollow* follow,
                  bool borderOnly) {
  auto forEach = [&](auto visit) {
    if (borderOnly) {
      ForEachBorderModule(layout, visit);
    } else {
      ForEachFixedModule(layout, visit);
    }
  };
  double darkSum = 0.0, lightSum = 0.0;
  int darkCount = 0, lightCount = 0;
  int n = 0;
  const int lastColumn = layout.columns - 1;
  // Both walks visit every module of the outer clock tracks (the first row and the last
  // column), whose levels the clock judgement below needs again: kept as sampled.
  constexpr int kMaxTrack = 256;
  double topTrack[kMaxTrack];
  double rightTrack[kMaxTrack];
  const bool tiled = layout.regionRows * layout.blockRows == layout.rows &&
                     layout.regionColumns * layout.blockColumns == layout.columns;
  const bool keepTracks =
      layout.columns <= kMaxTrack && layout.rows <= kMaxTrack && (borderOnly || tiled);
  forEach([&](int r, int c, int value) {
    double x, y, du = 0.0, dv = 0.0;
    if (follow != nullptr) {
      ModuleDisplacement(*follow, r, c, &du, &dv);
    }
    MapToImage(map, c + 0.5 + du, r + 0.5 + dv, &x, &y);
    const double g = SampleGrey(view, invert, x, y);
    if (keepTracks) {
      if (r == 0) {
        topTrack[c] = g;
      }
      if (c == lastColumn) {
        rightTrack[r] = g;
      }
    }
    scratch[n++] = static_cast<float>(g);
    if (value) {
      darkSum += g;
      ++darkCount;
    } else {
      lightSum += g;
      ++lightCount;
    }
  });
  const double darkMean = darkCount > 0 ? darkSum / darkCount : 0.0;
  const double lightMean = lightCount > 0 ? lightSum / lightCount : 255.0;
  const double threshold = 0.5 * (darkMean + lightMean);
  int right = 0;
  n = 0;
  forEach(
      [&](int, int, int value) { right += (scratch[n++] < threshold) == (value == 1) ? 1 : 0; });
  // The outer clock tracks judged module by module against their two neighbours: blur
  // lightens a dark clock module between light ones well past any threshold set by the solid
  // finder, but it stays darker than its neighbours.
  int clockRight = 0, clockCount = 0;
  auto level = [&](int r, int c) {
    if (keepTracks) {
      return r == 0 ? topTrack[c] : rightTrack[r];  // only those two tracks are asked for
    }
    double x, y, du = 0.0, dv = 0.0;
    if (follow != nullptr) {
      ModuleDisplacement(*follow, r, c, &du, &dv);
    }
    MapToImage(map, c + 0.5 + du, r + 0.5 + dv, &x, &y);
    return SampleGrey(view, invert, x, y);
  };
  double clockDark = 0.0, clockLight = 0.0;
  int clockDarkCount = 0, clockLightCount = 0;
  auto tally = [&](double g, bool dark) {
    (dark ? clockDark : clockLight) += g;
    ++(dark ? clockDarkCount : clockLightCount);
  };
  double before = level(0, 0), here = level(0, 1);
  for (int c = 1; c < lastColumn; ++c) {
    tally(here, c % 2 == 0);
    const double after = level(0, c + 1);
    const bool dark = here < 0.5 * (before + after);
    clockRight += dark == (c % 2 == 0) ? 1 : 0;
    ++clockCount;
    before = here;
    here = after;
  }
  before = level(0, lastColumn);
  here = level(1, lastColumn);
  for (int r = 1; r < layout.rows - 1; ++r) {
    tally(here, r % 2 == 1);
    const double after = level(r + 1, lastColumn);
    const bool dark = here < 0.5 * (before + after);
    clockRight += dark == (r % 2 == 1) ? 1 : 0;
    ++clockCount;
    before = here;
    here = after;
  }
  double ringSum = 0.0;
  int ringCount = 0;
  if (quietRing) {
    auto add = [&](double u, double v) {
      double x, y;
      MapToImage(map, u, v, &x, &y);
      ringSum += SampleGrey(view, invert, x, y);
      ++ringCount;
    };
    for (int c = -1; c <= layout.columns; ++c) {
      add(c + 0.5, -0.5);
      add(c + 0.5, layout.rows + 0.5);
    }
    for (int r = 0; r < layout.rows; ++r) {
      add(-0.5, r + 0.5);
      add(layout.columns + 0.5, r + 0.5);
    }
  }
  out->fraction = n > 0 ? static_cast<double>(right) / n : 0.0;
  out->clockFraction = clockCount > 0 ? static_cast<double>(clockRight) / clockCount : 0.0;
  out->darkMean = darkMean;
  out->lightMean = lightMean;
  out->threshold = threshold;
  out->clockThreshold = clockDarkCount > 0 && clockLightCount > 0
                            ? 0.5 * (clockDark / clockDarkCount + clockLight / clockLightCount)
                            : threshold;
  const double light =
      lightCount + ringCount > 0 ? (lightSum + ringSum) / (lightCount + ringCount) : 255.0;
  out->contrast = light - darkMean;
}

namespace {

// Light mean minus dark mean over the fixed modules and the quiet ring within `radius` modules
// of one corner: a corner is placed by what lies near it, so that a bend in the middle of the
// sides does not pull it.
double CornerContrast(const GrayView& view, bool invert, const GridLayout& layout,
                      const GridMap& map, int corner, int radius) {
  const bool right = corner == 1 || corner == 2;
  const bool bottom = corner >= 2;
  const int c0 = right ? layout.columns - radius : -1;
  const int c1 = right ? layout.columns : radius - 1;
  const int r0 = bottom ? layout.rows - radius : -1;
  const int r1 = bottom ? layout.rows : radius - 1;
  double dark = 0.0, light = 0.0;
  int nd = 0, nl = 0;
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c) {
      const bool ring = r < 0 || c < 0 || r >= layout.rows || c >= layout.columns;
      int value = 0;
      if (!ring) {
        if (r < 0 || c < 0)
          continue;
        value = FixedModuleValue(layout, r, c);
        if (value < 0)
          continue;
      }
      double x, y;
      MapToImage(map, c + 0.5, r + 0.5, &x, &y);
      const double g = SampleGrey(view, invert, x, y);
      if (value == 1) {
        dark += g;
        ++nd;
      } else {
        light += g;
        ++nl;
      }
    }
  }
  return (nl > 0 ? light / nl : 255.0) - (nd > 0 ? dark / nd : 0.0);
}

}  // namespace

bool RefineCorners(const GrayView& view, bool invert, const GridLayout& layout,
                   GridCorners* corners) {
  GridMap map;
  if (!MakeGridMap(*corners, layout.rows, layout.columns, &map)) {
    return false;
  }
  const int shorter = layout.rows < layout.columns ? layout.rows : layout.columns;
  const int radius = shorter / 2 < 6 ? shorter / 2 : 6;
  static constexpr double kSteps[] = {0.5, 0.25, 0.125};
  for (double step : kSteps) {
    for (int pass = 0; pass < 4; ++pass) {
      bool moved = false;
      for (int k = 0; k < 4; ++k) {
        if (!MakeGridMap(*corners, layout.rows, layout.columns, &map)) {
          return false;
        }
        double best = CornerContrast(view, invert, layout, map, k, radius);
        // Corners 0-1 and 3-2 span the columns, 0-3 and 1-2 the rows.
        const int neighbours[2] = {k ^ 1, 3 - k};
        const double modules[2] = {static_cast<double>(layout.columns),
                                   static_cast<double>(layout.rows)};
        for (int side = 0; side < 2; ++side) {
          const int o = neighbours[side];
          const double dx = (corners->x[o] - corners->x[k]) / modules[side] * step;
          const double dy = (corners->y[o] - corners->y[k]) / modules[side] * step;
          for (int sign = -1; sign <= 1; sign += 2) {
            GridCorners trial = *corners;
            trial.x[k] += sign * dx;
            trial.y[k] += sign * dy;
            GridMap trialMap;
            if (!MakeGridMap(trial, layout.rows, layout.columns, &trialMap)) {
              continue;
            }
            const double contrast = CornerContrast(view, invert, layout, trialMap, k, radius);
            if (contrast > best + 1e-9) {
              best = contrast;
              *corners = trial;
              moved = true;
              break;  // keep moving this corner from where it now is
            }
          }
        }
      }
      if (!moved) {
        break;
      }
    }
  }
  return true;
}

namespace {

constexpr int kSnapSteps = 6;         // profile samples per module
constexpr double kSnapInside = 1.5;   // modules the profile reaches in from the side
constexpr double kSnapOutside = 2.0;  // and out, far enough to see the quiet zone beyond
constexpr int kSnapSamples = static_cast<int>((kSnapInside + kSnapOutside) * kSnapSteps) + 1;
constexpr int kSnapProfiles = 48;      // a longer side is measured at every second or fourth module
constexpr int kSnapPerProfile = 3;     // transitions kept per profile
constexpr double kSnapInlier = 0.2;    // modules
constexpr double kSnapEndPart = 0.35;  // of a side, fitted on its own for a bowed side
constexpr double kSnapBow = 0.25;      // modules between the two fits that make a side bowed

struct SnapSide {
  // Side k of the symbol frame: a point at position p along the side and offset d outwards.
  int k;
  double length;  // modules along the side
  void Point(const GridLayout& l, double p, double d, double* u, double* v) const {
    switch (k) {
      case 0:  // top, outwards -v
        *u = p;
        *v = -d;
        break;
      case 1:  // right, outwards +u
        *u = l.columns + d;
        *v = p;
        break;
      case 2:  // bottom, outwards +v
        *u = p;
        *v = l.rows + d;
        break;
      default:  // left, outwards -u
        *u = -d;
        *v = p;
        break;
    }
  }
};

struct Line2 {
  double px, py, dx, dy;
};

bool Cross(const Line2& a, const Line2& b, double* x, double* y) {
  const double det = a.dx * b.dy - a.dy * b.dx;
  if (!(std::fabs(det) > 1e-9)) {
    return false;
  }
  const double t = ((b.px - a.px) * b.dy - (b.py - a.py) * b.dx) / det;
  *x = a.px + a.dx * t;
  *y = a.py + a.dy * t;
  return Finite(*x) && Finite(*y);
}

// The dark-to-light transitions across one side, each followed by light: (t, d) with t in
// [0, 1] along the side and d the outward offset in modules. Returns their count (-1 when the
// side cannot be measured); *candT and *candD point into scratch.
int CollectSideEdges(const GrayView& view, bool invert, const GridLayout& layout,
                     const GridMap& map, const SnapSide& side, float* scratch, int capacity,
                     float** candTOut, float** candDOut, int* profilesOut) {
  const int n = static_cast<int>(side.length);
  // A longer side is measured at an odd stride: which sides carry the clock tracks is not known
  // yet, and an odd stride meets the dark modules of an alternating side as often as the light.
  int stride = (n + kSnapProfiles - 1) / kSnapProfiles;
  stride += stride % 2 == 0 ? 1 : 0;
  const int first = 0;
  const int m = (n + stride - 1) / stride;
  *profilesOut = m;
  if (m * kSnapSamples > capacity || n < 2) {
    return -1;
  }
  int histogram[256] = {};
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < kSnapSamples; ++j) {
      double u, v, x, y;
      side.Point(layout, first + i * stride + 0.5,
                 static_cast<double>(j) / kSnapSteps - kSnapInside, &u, &v);
      MapToImage(map, u, v, &x, &y);
      const double g = SampleGrey(view, invert, x, y);
      scratch[i * kSnapSamples + j] = static_cast<float>(g);
      ++histogram[static_cast<int>(g) & 255];
    }
  }
  const int total = m * kSnapSamples;
  int low = 0, high = 255, seen = 0;
  for (int g = 0; g < 256; ++g) {
    seen += histogram[g];
    if (seen * 10 >= total) {
      low = g;
      break;
    }
  }
  seen = 0;
  for (int g = 255; g >= 0; --g) {
    seen += histogram[g];
    if (seen * 10 >= total) {
      high = g;
      break;
    }
  }
  if (high - low < 16) {
    return -1;
  }
  const double threshold = 0.5 * (low + high);
  // Candidates (t, d) live after the profiles in scratch.
  float* candT = scratch + total;
  float* candD = candT + m * kSnapPerProfile;
  if (total + 2 * m * kSnapPerProfile > capacity) {
    return -1;
  }
  int count = 0;
  for (int i = 0; i < m; ++i) {
    const float* p = scratch + i * kSnapSamples;
    int kept = 0;
    for (int j = 0; j + 1 < kSnapSamples && kept < kSnapPerProfile; ++j) {
      if (!(p[j] < threshold && p[j + 1] >= threshold)) {
        continue;
      }
      // The quiet zone: light for three quarters of a module, or to the profile's end.
      int run = j + 1;
      while (run < kSnapSamples && p[run] >= threshold) {
        ++run;
      }
      if (run - (j + 1) < kSnapSteps * 3 / 4 && run < kSnapSamples) {
        continue;
      }
      // and ink before it for half a module (or to the profile's start): the finder or a
      // clock module, not a speck.
      int ink = j;
      while (ink >= 0 && p[ink] < threshold) {
        --ink;
      }
      if (j - ink < kSnapSteps / 2 && ink >= 0) {
        continue;
      }
      const double f = (threshold - p[j]) / (p[j + 1] - p[j]);
      candT[count] = static_cast<float>((first + i * stride + 0.5) / n);
      candD[count] = static_cast<float>((j + f) / kSnapSteps - kSnapInside);
      ++count;
      ++kept;
    }
  }
  *candTOut = candT;
  *candDOut = candD;
  return count;
}

// The line d = a + b * (t - tc) through most transitions with t in [tFrom, tTo]; false when
// too few agree on any line.
bool FitEdgeLine(const float* candT, const float* candD, int count, int n, double tFrom, double tTo,
                 double* aOut, double* bOut) {
  const double tc = 0.5 * (tFrom + tTo);
  // Coarse over the whole reach, then fine around the best line.
  int bestSupport = 0;
  double bestA = 0.0, bestB = 0.0;
  // A vote over a grid of lines: for each slope every transition counts for the offsets of the
  // lines passing within `tolerance` of it.
  auto search = [&](double a0, double b0, int aSteps, int bSteps, double step, double tolerance) {
    constexpr int kMaxBins = 33;
    const int bins = 2 * aSteps + 1;
    if (bins > kMaxBins) {
      return;
    }
    const double centreA = a0, centreB = b0;
    bestSupport = 0;
    for (int bi = -bSteps; bi <= bSteps; ++bi) {
      const double b = centreB + bi * step;
      int votes[kMaxBins] = {};
      for (int c = 0; c < count; ++c) {
        if (candT[c] < tFrom || candT[c] > tTo) {
          continue;
        }
        const double offset = (candD[c] - b * (candT[c] - tc) - centreA) / step;
        const double reach = tolerance / step;
        // Offsets are within a few modules, so the bin numbers fit an int comfortably.
        int lo = static_cast<int>(std::ceil(offset - reach + 1e-9));
        int hi = static_cast<int>(std::floor(offset + reach - 1e-9));
        lo = lo < -aSteps ? -aSteps : lo;
        hi = hi > aSteps ? aSteps : hi;
        for (int k = lo; k <= hi; ++k) {
          ++votes[k + aSteps];
        }
      }
      // Among equals the outermost line: a light clock module over dark data looks like an
      // edge one module in.
      for (int k = 0; k < bins; ++k) {
        const double a = centreA + (k - aSteps) * step;
        if (votes[k] > bestSupport || (votes[k] == bestSupport && votes[k] > 0 && a > bestA)) {
          bestSupport = votes[k];
          bestA = a;
          bestB = b;
        }
      }
    }
  };
  search(0.25, 0.0, 7, 10, 0.25, 0.25);  // offsets from kSnapInside in to kSnapOutside out
  search(bestA, bestB, 4, 4, 1.0 / 16.0, kSnapInlier);
  const double profiles = n * (tTo - tFrom);
  if (bestSupport < 3 || bestSupport * 4 < profiles) {
    return false;
  }
  // Least squares through the inliers.
  double st = 0, sd = 0, stt = 0, std2 = 0;
  int m = 0;
  for (int c = 0; c < count; ++c) {
    if (candT[c] < tFrom || candT[c] > tTo)
      continue;
    const double t = candT[c] - tc;
    const double d = candD[c];
    const double r = d - (bestA + bestB * t);
    if (r < kSnapInlier && r > -kSnapInlier) {
      st += t;
      sd += d;
      stt += t * t;
      std2 += t * d;
      ++m;
    }
  }
  const double den = m * stt - st * st;
  if (m >= 3 && den > 1e-9) {
    bestB = (m * std2 - st * sd) / den;
    bestA = (sd - bestB * st) / m;
  }
  *aOut = bestA;
  *bOut = bestB;
  return true;
}

}  // namespace

// The light corner's two dark neighbours lie 1.4 modules apart; the corner search reaches
// 3.5 modules.
constexpr double kCornerNear = 0.6;
constexpr double kCornerReachLimit = 64.0;  // pixels

bool CornersToOutermostInk(const GrayView& view, bool invert, double threshold, double radius,
                           double* x, double* y) {
  double cx = 0.0, cy = 0.0;
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
      return false;
    }
    cx += x[i] / 4;
    cy += y[i] / 4;
  }
  if (!(radius >= 1.0)) {
    return false;
  }
  // Bounded for modules of 18 pixels and more, whose profiles pull corners in from further off
  // than a module count suggests.
  radius = radius < kCornerReachLimit ? radius : kCornerReachLimit;
  double nx[4], ny[4];
  double outX[4], outY[4];
  for (int i = 0; i < 4; ++i) {
    // Outward normal of side i, from corner i to corner i + 1.
    const int j = (i + 1) % 4;
    double ax = y[j] - y[i], ay = -(x[j] - x[i]);
    const double len = std::hypot(ax, ay);
    if (!(len > 0.0)) {
      return false;
    }
    ax /= len;
    ay /= len;
    if (ax * (0.5 * (x[i] + x[j]) - cx) + ay * (0.5 * (y[i] + y[j]) - cy) < 0.0) {
      ax = -ax;
      ay = -ay;
    }
    nx[i] = ax;
    ny[i] = ay;
  }
  const double limitX = view.width - 2, limitY = view.height - 2;
  for (int i = 0; i < 4; ++i) {
    const int before = (i + 3) % 4;  // the sides meeting at corner i
    const double dx = nx[i] + nx[before], dy = ny[i] + ny[before];
    double best = -1e300;
    bool found = false;
    const double x0 = std::floor(x[i] - radius), x1 = std::ceil(x[i] + radius);
    const double y0 = std::floor(y[i] - radius), y1 = std::ceil(y[i] + radius);
    for (double py = y0 < 0.0 ? 0.0 : y0; py <= y1 && py <= limitY; py += 1.0) {
      for (double px = x0 < 0.0 ? 0.0 : x0; px <= x1 && px <= limitX; px += 1.0) {
        const double ox = px + 0.5 - x[i], oy = py + 0.5 - y[i];
        if (ox * ox + oy * oy > radius * radius) {
          continue;
        }
        const double reach = ox * dx + oy * dy;
        if (reach <= best) {
          continue;
        }
        // A pixel with its neighbours, so that a speck of noise outside the symbol does not
        // count as its outline.
        const int ix = static_cast<int>(px), iy = static_cast<int>(py);
        const uint8* row = view.pixels + static_cast<std::ptrdiff_t>(iy) * view.stride;
        const double mean =
            (row[ix] + row[ix + 1] + row[ix + view.stride] + row[ix + 1 + view.stride]) / 4.0;
        if ((invert ? 255.0 - mean : mean) < threshold) {
          best = reach;
          // The outer corner of the two by two pixels, along the corner's outward direction.
          outX[i] = px + 1.0 + (dx > 0.0 ? 0.5 : -0.5);
          outY[i] = py + 1.0 + (dy > 0.0 ? 0.5 : -0.5);
          found = true;
        }
      }
    }
    if (!found) {
      return false;
    }
    // An ECC200 symbol's corner between its clock tracks is light, and the extreme there is
    // one of the two dark modules beside it: the corner is where the outermost ink across
    // each side near that point puts the two sides.
    const double near = kCornerNear * radius;
    double reachA = -1e300, reachB = -1e300;
    const double ax0 = std::floor(outX[i] - near), ax1 = std::ceil(outX[i] + near);
    const double ay0 = std::floor(outY[i] - near), ay1 = std::ceil(outY[i] + near);
    for (double py = ay0 < 0.0 ? 0.0 : ay0; py <= ay1 && py <= limitY; py += 1.0) {
      for (double px = ax0 < 0.0 ? 0.0 : ax0; px <= ax1 && px <= limitX; px += 1.0) {
        const double ox = px + 1.0 - outX[i], oy = py + 1.0 - outY[i];
        if (ox * ox + oy * oy > near * near) {
          continue;
        }
        const int ix = static_cast<int>(px), iy = static_cast<int>(py);
        const uint8* row = view.pixels + static_cast<std::ptrdiff_t>(iy) * view.stride;
        const double mean =
            (row[ix] + row[ix + 1] + row[ix + view.stride] + row[ix + 1 + view.stride]) / 4.0;
        if ((invert ? 255.0 - mean : mean) >= threshold) {
          continue;
        }
        // The block's outer corner along each side's normal.
        const double qx = px + 1.0, qy = py + 1.0;
        const double a = qx * nx[before] + qy * ny[before] +
                         0.5 * (std::fabs(nx[before]) + std::fabs(ny[before]));
        const double b = qx * nx[i] + qy * ny[i] + 0.5 * (std::fabs(nx[i]) + std::fabs(ny[i]));
        reachA = a > reachA ? a : reachA;
        reachB = b > reachB ? b : reachB;
      }
    }
    // The corner where n_before . p = reachA meets n_i . p = reachB.
    const double det = nx[before] * ny[i] - ny[before] * nx[i];
    if (std::fabs(det) > 0.2) {
      const double cxNew = (reachA * ny[i] - ny[before] * reachB) / det;
      const double cyNew = (nx[before] * reachB - reachA * nx[i]) / det;
      if (std::isfinite(cxNew) && std::isfinite(cyNew) &&
          std::hypot(cxNew - outX[i], cyNew - outY[i]) <= near) {
        outX[i] = cxNew;
        outY[i] = cyNew;
      }
    }
  }
  for (int i = 0; i < 4; ++i) {
    x[i] = outX[i];
    y[i] = outY[i];
  }
  return true;
}

bool SnapOutline(const GrayView& view, bool invert, const GridLayout& layout, float* scratch,
                 int capacity, GridCorners* corners, int* fitted) {
  if (fitted != nullptr) {
    *fitted = 0;
  }
  GridMap map;
  if (!MakeGridMap(*corners, layout.rows, layout.columns, &map)) {
    return false;
  }
  // For each side a line for each end: the line through the whole side, or, where the side
  // bows (a bend), the line through the third next to that end when it meets the corner
  // elsewhere.
  Line2 lines[4][2];
  for (int k = 0; k < 4; ++k) {
    const SnapSide side{k, static_cast<double>(k % 2 == 0 ? layout.columns : layout.rows)};
    float* candT = nullptr;
    float* candD = nullptr;
    int n = 0;  // profiles across the side
    const int count =
        CollectSideEdges(view, invert, layout, map, side, scratch, capacity, &candT, &candD, &n);
    double a = 0.0, b = 0.0;
    if (count < 0 || !FitEdgeLine(candT, candD, count, n, 0.0, 1.0, &a, &b)) {
      a = 0.0;
      b = 0.0;
    } else if (fitted != nullptr) {
      ++*fitted;
    }
    double ends[2][2] = {{a - 0.5 * b, a + 0.5 * b}, {a - 0.5 * b, a + 0.5 * b}};
    // A third of a short side holds too few transitions to judge a bow by.
    const bool long_enough = n * kSnapEndPart >= 10.0;
    for (int e = 0; e < 2 && count > 0 && long_enough; ++e) {
      const double from = e == 0 ? 0.0 : 1.0 - kSnapEndPart;
      const double to = e == 0 ? kSnapEndPart : 1.0;
      double ea, eb;
      if (!FitEdgeLine(candT, candD, count, n, from, to, &ea, &eb)) {
        continue;
      }
      const double tc = 0.5 * (from + to);
      const double at0 = ea - eb * tc, at1 = ea + eb * (1.0 - tc);
      const double atEnd = e == 0 ? at0 : at1;
      if (std::fabs(atEnd - ends[e][e]) > kSnapBow) {
        ends[e][0] = at0;
        ends[e][1] = at1;
      }
    }
    for (int e = 0; e < 2; ++e) {
      double u0, v0, u1, v1, x0, y0, x1, y1;
      side.Point(layout, 0.0, ends[e][0], &u0, &v0);
      side.Point(layout, side.length, ends[e][1], &u1, &v1);
      MapToImage(map, u0, v0, &x0, &y0);
      MapToImage(map, u1, v1, &x1, &y1);
      lines[k][e] = Line2{x0, y0, x1 - x0, y1 - y0};
    }
  }
  // Each corner where its two sides' lines for that end meet: TL the starts of the top and
  // the left side, TR the end of the top and the start of the right, BR the ends of the right
  // and the bottom, BL the start of the bottom and the end of the left.
  GridCorners snapped;
  static constexpr int kSideA[4] = {0, 0, 1, 2}, kEndA[4] = {0, 1, 1, 0};
  static constexpr int kSideB[4] = {3, 1, 2, 3}, kEndB[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    if (!Cross(lines[kSideA[i]][kEndA[i]], lines[kSideB[i]][kEndB[i]], &snapped.x[i],
               &snapped.y[i])) {
      return true;
    }
  }
  GridMap check;
  if (MakeGridMap(snapped, layout.rows, layout.columns, &check)) {
    *corners = snapped;
  }
  return true;
}

}  // namespace dm
