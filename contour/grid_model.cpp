#include "contour/grid_model.h"

#include <cmath>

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

void MapToImage(const GridMap& map, double u, double v, double* x, double* y) {
  const double s = u / map.columns;
  const double t = v / map.rows;
  const double w = map.g * s + map.h * t + 1.0;
  // MakeGridMap keeps w above kMinDenominator over the symbol; points a little outside it (the
  // quiet ring, edge searches) stay far from the horizon, and a tiny w is clamped.
  const double safe = w > 1e-6 ? w : 1e-6;
  *x = (map.a * s + map.b * t + map.c) / safe;
  *y = (map.d * s + map.e * t + map.f) / safe;
}

double SampleGrey(const GrayView& view, bool invert, double x, double y) {
  double px = x - 0.5;
  double py = y - 0.5;
  const double maxX = view.width - 1;
  const double maxY = view.height - 1;
  // The negated comparisons also send NaN to the edge.
  if (!(px > 0.0))
    px = 0.0;
  if (!(py > 0.0))
    py = 0.0;
  if (px > maxX)
    px = maxX;
  if (py > maxY)
    py = maxY;
  const int x0 = static_cast<int>(px);
  const int y0 = static_cast<int>(py);
  const int x1 = x0 + 1 < view.width ? x0 + 1 : x0;
  const int y1 = y0 + 1 < view.height ? y0 + 1 : y0;
  const double fx = px - x0;
  const double fy = py - y0;
  const uint8* row0 = view.pixels + static_cast<std::ptrdiff_t>(y0) * view.stride;
  const uint8* row1 = view.pixels + static_cast<std::ptrdiff_t>(y1) * view.stride;
  const double top = row0[x0] + (row0[x1] - row0[x0]) * fx;
  const double bottom = row1[x0] + (row1[x1] - row1[x0]) * fx;
  const double grey = top + (bottom - top) * fy;
  return invert ? 255.0 - grey : grey;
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
                  bool quietRing, float* scratch, PatternScore* out) {
  double darkSum = 0.0, lightSum = 0.0;
  int darkCount = 0, lightCount = 0;
  int n = 0;
  ForEachFixedModule(layout, [&](int r, int c, int value) {
    double x, y;
    MapToImage(map, c + 0.5, r + 0.5, &x, &y);
    const double g = SampleGrey(view, invert, x, y);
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
  int right = 0, clockRight = 0, clockCount = 0;
  n = 0;
  const int lastRow = layout.rows - 1;
  const int lastColumn = layout.columns - 1;
  ForEachFixedModule(layout, [&](int r, int c, int value) {
    const bool ok = (scratch[n++] < threshold) == (value == 1);
    right += ok ? 1 : 0;
    const bool outerClock = (r == 0 || c == lastColumn) && c != 0 && r != lastRow;
    if (outerClock) {
      ++clockCount;
      clockRight += ok ? 1 : 0;
    }
  });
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
  const double light =
      lightCount + ringCount > 0 ? (lightSum + ringSum) / (lightCount + ringCount) : 255.0;
  out->contrast = light - darkMean;
}

bool RefineCorners(const GrayView& view, bool invert, const GridLayout& layout, float* scratch,
                   GridCorners* corners) {
  GridMap map;
  if (!MakeGridMap(*corners, layout.rows, layout.columns, &map)) {
    return false;
  }
  PatternScore score;
  ScorePattern(view, invert, layout, map, true, scratch, &score);
  double best = score.contrast;
  static constexpr double kSteps[] = {0.5, 0.25, 0.125};
  for (double step : kSteps) {
    for (int pass = 0; pass < 4; ++pass) {
      bool moved = false;
      for (int k = 0; k < 4; ++k) {
        // Corners 0-1 and 3-2 span the columns, 0-3 and 1-2 the rows.
        const int alongColumns = k ^ 1;
        const int alongRows = 3 - k;
        const int neighbours[2] = {alongColumns, alongRows};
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
            ScorePattern(view, invert, layout, trialMap, true, scratch, &score);
            if (score.contrast > best + 1e-9) {
              best = score.contrast;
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

}  // namespace dm
