// Following the clock tracks. The projective map of the refined corners is right at the corners
// only; a bent or unevenly printed symbol drifts off it in between. Each clock track carries a
// transition at every module boundary, which fixes the module positions along it, and the outer
// edges against the quiet zone fix where each border row and column lies across it. The
// measured displacements (in module units of the map's frame) are blended over the symbol.
#include <cmath>

#include "contour/grid_model.h"

namespace dm {
namespace {

constexpr double kUnmeasured = 1e9;
constexpr int kProfileSteps = 16;  // samples per module along a profile
constexpr int kMaxSide = 256;      // side arrays kept on the stack

double Clamp(double v, double lo, double hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Grey along an inner clock track, each sample averaged over three points across the track, so
// that noise and dots do not make a false transition. The track's position across it is
// `base + across[i]` at module i; it changes only from module to module, so that half of the
// map is kept for the module sampled last, and the other half is shared by the three points.
struct TrackSampler {
  const GrayView* view;
  bool invert;
  const GridMap* map;
  bool alongU;  // the track runs along u (a clock row)
  double base;
  const double* across;
  int count;
  int last = -1;
  MapColumn fixedU[3] = {};
  MapRow fixedV[3] = {};

  double operator()(double p) {
    static constexpr double kSpread[3] = {-0.2, 0.0, 0.2};
    const int i = static_cast<int>(Clamp(p, 0.0, count - 1.0));
    if (i != last) {
      last = i;
      const double q = base + across[i];
      for (int j = 0; j < 3; ++j) {
        if (alongU) {
          fixedV[j] = MapAtV(*map, q + kSpread[j]);
        } else {
          fixedU[j] = MapAtU(*map, q + kSpread[j]);
        }
      }
    }
    double sum = 0.0, x, y;
    if (alongU) {
      const MapColumn pu = MapAtU(*map, p);
      for (const MapRow& pv : fixedV) {
        MapToImage(*map, pu, pv, &x, &y);
        sum += SampleGrey(*view, invert, x, y);
      }
    } else {
      const MapRow pv = MapAtV(*map, p);
      for (const MapColumn& pu : fixedU) {
        MapToImage(*map, pu, pv, &x, &y);
        sum += SampleGrey(*view, invert, x, y);
      }
    }
    return sum / 3.0;
  }
};

// Where the profile from `from` to `to` (positions along one coordinate) crosses the midpoint
// of its own darkest and lightest samples in the given direction (rising: dark to light), the
// crossing nearest `expected`; kUnmeasured when there is none or the profile's range is below
// `swing`. The profile's own midpoint, not one threshold for the symbol, because blur takes
// more contrast from a small module between light ones than from the solid finder.
template <typename Sample>
double FindCrossing(Sample sample, double from, double to, double swing, bool rising,
                    double expected) {
  constexpr int kMaxSteps = 4 * kProfileSteps;
  const int steps = static_cast<int>(std::fabs(to - from) * kProfileSteps + 0.5);
  if (steps < 1 || steps > kMaxSteps) {
    return kUnmeasured;
  }
  const double step = (to - from) / steps;
  double values[kMaxSteps + 1];
  double lo = 1e9, hi = -1e9;
  for (int i = 0; i <= steps; ++i) {
    values[i] = sample(from + step * i);
    lo = values[i] < lo ? values[i] : lo;
    hi = values[i] > hi ? values[i] : hi;
  }
  if (!(hi - lo >= swing)) {
    return kUnmeasured;
  }
  const double threshold = 0.5 * (lo + hi);
  double best = kUnmeasured;
  for (int i = 1; i <= steps; ++i) {
    const double previous = values[i - 1] - threshold;
    const double current = values[i] - threshold;
    const bool crosses =
        rising ? (previous < 0.0 && current >= 0.0) : (previous >= 0.0 && current < 0.0);
    if (crosses) {
      const double f = previous / (previous - current);
      const double at = from + step * (i - 1) + step * f;
      if (best == kUnmeasured || std::fabs(at - expected) < std::fabs(best - expected)) {
        best = at;
      }
    }
  }
  return best;
}

// Replaces unmeasured entries by linear interpolation between their measured neighbours
// (constant beyond the ends, zero when nothing was measured), then takes the median of three
// so that one false edge does not bend the grid.
void FillAndSmooth(double* values, int n) {
  int previous = -1;
  for (int i = 0; i < n; ++i) {
    if (values[i] == kUnmeasured) {
      continue;
    }
    for (int k = previous + 1; k < i; ++k) {
      values[k] = previous < 0 ? values[i]
                               : values[previous] + (values[i] - values[previous]) *
                                                        (k - previous) / (i - previous);
    }
    previous = i;
  }
  for (int k = previous + 1; k < n; ++k) {
    values[k] = previous < 0 ? 0.0 : values[previous];
  }
  if (n < 3) {
    return;
  }
  double before = values[0];
  for (int i = 1; i + 1 < n; ++i) {
    const double a = before, b = values[i], c = values[i + 1];
    before = b;
    const double lo = a < b ? a : b, hi = a < b ? b : a;
    values[i] = c < lo ? lo : (c > hi ? hi : c);
  }
}

// Along one inner clock track: the edge at every boundary between neighbouring modules,
// searched where `current` puts it, then each module's displacement as the mean of the
// displacements of its two edges. `edges` holds count + 1 doubles.
template <typename Sample>
void MeasureTrack(Sample sample, int count, bool firstDark, double swing, const double* current,
                  double* edges, double* out) {
  for (int k = 1; k < count; ++k) {
    const bool rising = ((k - 1) % 2 == 0) == firstDark;  // leaving a dark module
    const double expected = k + 0.5 * (current[k - 1] + current[k]);
    const double at = FindCrossing(sample, expected - 0.5, expected + 0.5, swing, rising, expected);
    edges[k] = at == kUnmeasured ? kUnmeasured : at - k;
  }
  edges[0] = kUnmeasured;
  edges[count] = kUnmeasured;
  FillAndSmooth(edges + 1, count - 1);
  // An inner track ends on the outer sides, whose own measurements place its end modules.
  edges[0] = current[0];
  edges[count] = current[count - 1];
  for (int k = 0; k < count; ++k) {
    out[k] = 0.5 * (edges[k] + edges[k + 1]);
  }
}

void InnerTracks(const GrayView& view, bool invert, const GridMap& map, double swing, GridFollow* f,
                 double* edges) {
  const GridLayout& l = *f->layout;
  double current[kMaxSide];
  for (int k = 1; k < l.regionRows; ++k) {
    const int row = k * l.blockRows;
    double dvRow[kMaxSide];
    for (int c = 0; c < l.columns; ++c) {
      ModuleDisplacement(*f, row, c, &current[c], &dvRow[c]);
    }
    TrackSampler track{&view, invert, &map, true, row + 0.5, dvRow, l.columns};
    auto sample = [&](double u) { return track(u); };
    MeasureTrack(sample, l.columns, true, swing, current, edges, f->alongU + k * l.columns);
  }
  for (int k = 0; k + 1 < l.regionColumns; ++k) {
    const int column = (k + 1) * l.blockColumns - 1;
    double duColumn[kMaxSide];
    for (int r = 0; r < l.rows; ++r) {
      ModuleDisplacement(*f, r, column, &duColumn[r], &current[r]);
    }
    TrackSampler track{&view, invert, &map, false, column + 0.5, duColumn, l.rows};
    auto sample = [&](double v) { return track(v); };
    // Down a clock column the first module (row 0) is light.
    MeasureTrack(sample, l.rows, false, swing, current, edges, f->alongV + k * l.rows);
  }
}

// The along-track displacement at (row, column) from the clock tracks on either side.
double AlongU(const GridFollow& f, int row, int column) {
  const GridLayout& l = *f.layout;
  const int k = row / l.blockRows;
  const double* track = f.alongU + k * l.columns;
  if (k + 1 >= l.regionRows) {
    return track[column];
  }
  const double t = static_cast<double>(row - k * l.blockRows) / l.blockRows;
  return track[column] + (track[l.columns + column] - track[column]) * t;
}

double AlongV(const GridFollow& f, int row, int column) {
  const GridLayout& l = *f.layout;
  const int w = l.blockColumns;
  if (column < w - 1) {
    return f.alongV[row];
  }
  const int k = (column - (w - 1)) / w;  // the clock column at or before `column`
  const double* track = f.alongV + k * l.rows;
  if (k + 1 >= l.regionColumns) {
    return track[row];
  }
  const double t = static_cast<double>(column - ((k + 1) * w - 1)) / w;
  return track[row] + (track[l.rows + row] - track[row]) * t;
}

// One outer side in its own coordinates: s along it (0 .. n modules), q outwards across it,
// the outer edge at q = 0 and the module centres at q = -0.5; a displacement is (a along,
// p outwards).
struct OuterSide {
  int k;  // 0 top, 1 right, 2 bottom, 3 left
  const GridLayout* l;
  int Length() const { return k % 2 == 0 ? l->columns : l->rows; }
  bool Dark(int i) const {
    if (k == 0)
      return i % 2 == 0;  // clock row: dark from the solid column
    if (k == 1)
      return i % 2 == 1;  // clock column: light at the top
    return true;
  }
  bool Clock() const { return k < 2; }
  void ToSymbol(double s, double q, double* u, double* v) const {
    switch (k) {
      case 0:
        *u = s;
        *v = -q;
        break;
      case 1:
        *u = l->columns + q;
        *v = s;
        break;
      case 2:
        *u = s;
        *v = l->rows + q;
        break;
      default:
        *u = -q;
        *v = s;
        break;
    }
  }
  // The along part of a module displacement.
  double Along(double du, double dv) const { return k % 2 == 0 ? du : dv; }
};

struct WalkResult {
  double* edges;  // n + 1 along displacements of the module boundaries
  double* perp;   // n outward displacements of the module centres
};

// Walks the side from one end, each module's edges searched where the previous module's
// edges put them, so that a track bowing by more than half a module is still followed.
void WalkSide(const GrayView& view, bool invert, const GridMap& map, double swing, double half,
              const OuterSide& side, bool forward, const double* priorAlong, WalkResult out) {
  const int n = side.Length();
  static constexpr double kSpread[3] = {-0.2, 0.0, 0.2};
  // One profile: the mean of three points spread across it. Along the profile only one symbol
  // coordinate changes (u on the top and bottom sides' profiles along them, v across them, the
  // other way round on the left and right), so the other one's half of the map is taken once
  // for the profile's three lines.
  MapColumn fixedU[3];
  MapRow fixedV[3];
  bool movingU = false;
  auto setProfile = [&](double s, double q, bool profileAlong) {
    movingU = profileAlong == (side.k % 2 == 0);
    for (int j = 0; j < 3; ++j) {
      double u, v;
      side.ToSymbol(profileAlong ? s : s + kSpread[j], profileAlong ? q + kSpread[j] : q, &u, &v);
      if (movingU) {
        fixedV[j] = MapAtV(map, v);
      } else {
        fixedU[j] = MapAtU(map, u);
      }
    }
  };
  // `s` or `q`, whichever the profile runs along; ToSymbol takes the other only for the
  // coordinate that stays fixed.
  auto sample = [&](double s, double q) {
    double u, v, x, y, sum = 0.0;
    side.ToSymbol(s, q, &u, &v);
    if (movingU) {
      const MapColumn pu = MapAtU(map, u);
      for (const MapRow& pv : fixedV) {
        MapToImage(map, pu, pv, &x, &y);
        sum += SampleGrey(view, invert, x, y);
      }
    } else {
      const MapRow pv = MapAtV(map, v);
      for (const MapColumn& pu : fixedU) {
        MapToImage(map, pu, pv, &x, &y);
        sum += SampleGrey(view, invert, x, y);
      }
    }
    return sum / 3.0;
  };
  for (int i = 0; i <= n; ++i) {
    out.edges[i] = kUnmeasured;
  }
  double lastEdge = 0.0, p = 0.0;
  for (int step = 0; step < n; ++step) {
    const int i = forward ? step : n - 1 - step;
    const double a = side.Clock() ? lastEdge : priorAlong[i];
    out.perp[i] = kUnmeasured;
    if (side.Dark(i)) {
      const double s = i + 0.5 + a;
      const double q0 = -0.5 + p;
      setProfile(s, q0, false);
      const double edge = FindCrossing([&](double q) { return sample(s, q); }, q0, q0 + 1.25, swing,
                                       true, q0 + half);
      if (edge != kUnmeasured) {
        const double moved = edge - half + 0.5;
        if (std::fabs(moved - p) <= 0.5) {
          p = Clamp(moved, -2.0, 2.0);
          out.perp[i] = p;
        }
      }
    }
    if (side.Clock() && step + 1 < n) {
      const int b = forward ? i + 1 : i;  // the boundary towards the next module
      const double expected = b + lastEdge;
      const double q = -0.5 + p;
      setProfile(0.0, q, true);
      const double at = FindCrossing([&](double s) { return sample(s, q); }, expected - 0.5,
                                     expected + 0.5, swing, side.Dark(b - 1), expected);
      if (at != kUnmeasured) {
        lastEdge = Clamp(at - b, -2.0, 2.0);
        out.edges[b] = lastEdge;
      }
    }
  }
}

// Both walks blended, each trusted most near the corner it started from.
void Blend(const double* forward, const double* backward, int n, double* out) {
  for (int i = 0; i < n; ++i) {
    const double w = n > 1 ? static_cast<double>(i) / (n - 1) : 0.5;
    const bool f = forward[i] != kUnmeasured, b = backward[i] != kUnmeasured;
    out[i] = f && b ? (1.0 - w) * forward[i] + w * backward[i]
                    : (f ? forward[i] : (b ? backward[i] : kUnmeasured));
  }
}

// Tracks one outer side; returns the along displacements of its modules in `along` (clock
// sides) and the outward ones in `perp`, and adds the clock widths to the growth tallies.
void TrackSide(const GrayView& view, bool invert, const GridMap& map, double swing, double half,
               const OuterSide& side, const double* priorAlong, double* along, double* perp,
               double* growthSum, int* growthCount) {
  const int n = side.Length();
  double edgesF[kMaxSide + 1], edgesB[kMaxSide + 1], perpF[kMaxSide], perpB[kMaxSide];
  WalkSide(view, invert, map, swing, half, side, true, priorAlong, WalkResult{edgesF, perpF});
  WalkSide(view, invert, map, swing, half, side, false, priorAlong, WalkResult{edgesB, perpB});
  Blend(perpF, perpB, n, perp);
  FillAndSmooth(perp, n);
  if (!side.Clock()) {
    return;
  }
  double edges[kMaxSide + 1];
  Blend(edgesF, edgesB, n + 1, edges);
  for (int k = 1; k + 1 < n; ++k) {
    if (edges[k] != kUnmeasured && edges[k + 1] != kUnmeasured) {
      const double width = 1.0 + edges[k + 1] - edges[k];
      *growthSum += side.Dark(k) ? width - 1.0 : 1.0 - width;
      ++*growthCount;
    }
  }
  FillAndSmooth(edges + 1, n - 1);
  // The ends of an outer clock track are corners of the snapped outline, where the map is
  // right by construction; the compression of a bend is strongest there, so copying the
  // neighbouring edge would shift the end modules.
  edges[0] = 0.0;
  edges[n] = 0.0;
  for (int k = 0; k < n; ++k) {
    along[k] = 0.5 * (edges[k] + edges[k + 1]);
  }
}

void TrackOuterSides(const GrayView& view, bool invert, const GridMap& map, double swing,
                     GridFollow* f) {
  const GridLayout& l = *f->layout;
  double perp[kMaxSide], prior[kMaxSide];
  for (int round = 0; round < 2; ++round) {
    const double half = 0.5 * (1.0 + f->growth);
    double growthSum = 0.0;
    int growthCount = 0;
    const OuterSide top{0, &l}, right{1, &l}, bottom{2, &l}, left{3, &l};
    TrackSide(view, invert, map, swing, half, top, nullptr, f->alongU, perp, &growthSum,
              &growthCount);
    for (int c = 0; c < l.columns; ++c) {
      f->topV[c] = -perp[c];
    }
    TrackSide(view, invert, map, swing, half, right, nullptr,
              f->alongV + (l.regionColumns - 1) * l.rows, perp, &growthSum, &growthCount);
    for (int r = 0; r < l.rows; ++r) {
      f->rightU[r] = perp[r];
    }
    if (round == 0) {
      f->growth = growthCount > 0 ? Clamp(growthSum / growthCount / 2.0, -0.45, 0.45) : 0.0;
    }
    // The solid sides carry no module boundaries: along them the modules lie where the clock
    // tracks put them.
    for (int c = 0; c < l.columns; ++c) {
      double du, dv;
      ModuleDisplacement(*f, l.rows - 1, c, &du, &dv);
      prior[c] = bottom.Along(du, dv);
    }
    TrackSide(view, invert, map, swing, half, bottom, prior, nullptr, perp, &growthSum,
              &growthCount);
    for (int c = 0; c < l.columns; ++c) {
      f->bottomV[c] = perp[c];
    }
    for (int r = 0; r < l.rows; ++r) {
      double du, dv;
      ModuleDisplacement(*f, r, 0, &du, &dv);
      prior[r] = left.Along(du, dv);
    }
    TrackSide(view, invert, map, swing, half, left, prior, nullptr, perp, &growthSum, &growthCount);
    for (int r = 0; r < l.rows; ++r) {
      f->leftU[r] = -perp[r];
    }
  }
}

}  // namespace

int GridFollowDoubles(const GridLayout& layout) {
  return layout.regionRows * layout.columns + layout.regionColumns * layout.rows +
         2 * (layout.rows + layout.columns);
}

void BindGridFollow(const GridLayout& layout, double* storage, GridFollow* follow) {
  follow->layout = &layout;
  follow->growth = 0.0;
  double* p = storage;
  follow->alongU = p;
  p += layout.regionRows * layout.columns;
  follow->alongV = p;
  p += layout.regionColumns * layout.rows;
  follow->leftU = p;
  p += layout.rows;
  follow->rightU = p;
  p += layout.rows;
  follow->topV = p;
  p += layout.columns;
  follow->bottomV = p;
}

void ClearGridFollow(GridFollow* follow) {
  const GridLayout& l = *follow->layout;
  follow->growth = 0.0;
  const int n = l.regionRows * l.columns + l.regionColumns * l.rows + 2 * (l.rows + l.columns);
  for (int i = 0; i < n; ++i) {
    follow->alongU[i] = 0.0;
  }
}

void ModuleDisplacement(const GridFollow& f, int row, int column, double* du, double* dv) {
  const GridLayout& l = *f.layout;
  const double s = l.columns > 1 ? static_cast<double>(column) / (l.columns - 1) : 0.0;
  const double t = l.rows > 1 ? static_cast<double>(row) / (l.rows - 1) : 0.0;
  // Transfinite blend: the clock tracks give the displacement along them everywhere, the
  // outer edges correct it towards the sides they were measured on.
  const double au = AlongU(f, row, column);
  *du = au + (1.0 - s) * (f.leftU[row] - AlongU(f, row, 0)) +
        s * (f.rightU[row] - AlongU(f, row, l.columns - 1));
  const double av = AlongV(f, row, column);
  *dv = av + (1.0 - t) * (f.topV[column] - AlongV(f, 0, column)) +
        t * (f.bottomV[column] - AlongV(f, l.rows - 1, column));
}

void FollowClockTracks(const GrayView& view, bool invert, const GridMap& map, double swing,
                       GridFollow* follow) {
  const GridLayout& l = *follow->layout;
  ClearGridFollow(follow);
  if (l.rows + 1 > kMaxSide || l.columns + 1 > kMaxSide) {
    return;
  }
  TrackOuterSides(view, invert, map, swing, follow);
  if (l.regionRows > 1 || l.regionColumns > 1) {
    // The clock tracks between data regions, searched where the outer clock tracks put them:
    // a bend shifts the columns alike on every row, the rows alike on every column.
    for (int k = 1; k < l.regionRows; ++k) {
      for (int c = 0; c < l.columns; ++c) {
        follow->alongU[k * l.columns + c] = follow->alongU[c];
      }
    }
    const double* outer = follow->alongV + (l.regionColumns - 1) * l.rows;
    for (int k = 0; k + 1 < l.regionColumns; ++k) {
      for (int r = 0; r < l.rows; ++r) {
        follow->alongV[k * l.rows + r] = outer[r];
      }
    }
    double edges[kMaxSide + 1];
    InnerTracks(view, invert, map, swing, follow, edges);
  }
}

void SampleModules(const GrayView& view, bool invert, const GridMap& map, const GridFollow& follow,
                   float* levels) {
  const GridLayout& l = *follow.layout;
  static constexpr double kOffsets[3] = {-1.0 / 6.0, 0.0, 1.0 / 6.0};
  for (int r = 0; r < l.rows; ++r) {
    for (int c = 0; c < l.columns; ++c) {
      double du, dv;
      ModuleDisplacement(follow, r, c, &du, &dv);
      const double u = c + 0.5 + du;
      const double v = r + 0.5 + dv;
      // The nine points lie on three columns and three rows: each half of the map is taken
      // three times, not nine.
      const MapColumn columns[3] = {MapAtU(map, u + kOffsets[0]), MapAtU(map, u + kOffsets[1]),
                                    MapAtU(map, u + kOffsets[2])};
      double sum = 0.0;
      for (double oy : kOffsets) {
        const MapRow row = MapAtV(map, v + oy);
        for (const MapColumn& column : columns) {
          double x, y;
          MapToImage(map, column, row, &x, &y);
          sum += SampleGrey(view, invert, x, y);
        }
      }
      levels[r * l.columns + c] = static_cast<float>(sum / 9.0);
    }
  }
}

bool LocalThresholds(const GridLayout& layout, const float* levels, float* thresholds) {
  const int rows = layout.rows, columns = layout.columns;
  if (rows > kMaxSide || columns > kMaxSide || rows < 2 || columns < 2) {
    return false;
  }
  auto at = [&](int r, int c) { return static_cast<double>(levels[r * columns + c]); };
  double top[kMaxSide], right[kMaxSide];
  // A clock track alternates, so a window of seven holds dark and light neighbours, blurred
  // alike with the data modules beside them. Light that changes smoothly across the symbol
  // changes the threshold by a part that follows the columns plus one that follows the rows:
  // the top track measures the first, the right track the second.
  for (int c = 0; c < columns; ++c) {
    double dark = 0.0, light = 0.0;
    int nd = 0, nl = 0;
    for (int k = c - 3; k <= c + 3; ++k) {
      if (k < 0 || k >= columns)
        continue;
      if (k % 2 == 0) {
        dark += at(0, k);
        ++nd;
      } else {
        light += at(0, k);
        ++nl;
      }
    }
    top[c] = nd > 0 && nl > 0 ? 0.5 * (dark / nd + light / nl) : at(0, c);
  }
  for (int r = 0; r < rows; ++r) {
    double dark = 0.0, light = 0.0;
    int nd = 0, nl = 0;
    for (int k = r - 3; k <= r + 3; ++k) {
      if (k < 0 || k >= rows)
        continue;
      if (k % 2 == 1) {
        dark += at(k, columns - 1);
        ++nd;
      } else {
        light += at(k, columns - 1);
        ++nl;
      }
    }
    right[r] = nd > 0 && nl > 0 ? 0.5 * (dark / nd + light / nl) : at(r, columns - 1);
  }
  const double corner = 0.5 * (top[columns - 1] + right[0]);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      thresholds[r * columns + c] = static_cast<float>(top[c] + right[r] - corner);
    }
  }
  return true;
}

}  // namespace dm
