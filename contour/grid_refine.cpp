// Refining the followed grid from the data. The followed grid knows the module positions on the
// clock tracks and across the outer edges and blends them over the symbol; a cylinder whose axis
// lies across the symbol's frame moves the columns differently on every row, which no blend of
// the borders can know. The data modules show it: about half of all neighbouring modules differ,
// and every such pair has an edge between them. Each module row is walked from the top clock row
// down (each column from the right clock column leftwards), every edge searched where the row
// before put its neighbour, so that a drift of several modules is followed a little per row.
#include <cmath>

#include "contour/grid_model.h"

namespace dm {
namespace {

constexpr double kUnmeasured = 1e9;
constexpr int kSteps = 8;  // profile samples per module
// An edge is taken only this near where the row before put it; a bend moves it far less per
// module, and a false edge from noise or a dot usually lies farther.
constexpr double kSearch = 0.45;
// The most a row's correction may change from the row before, in modules.
constexpr double kMaxChange = 0.1;
constexpr int kMedianReach = 2;  // edges either side in the median along a line
// However far the lines walk, a correction stays within this many modules.
constexpr double kMaxCorrection = 4.0;

// NaN goes to the low end, so that a cast after it stays in range.
double Clamp(double v, double lo, double hi) {
  return !(v >= lo) ? lo : (v > hi ? hi : v);
}

// One direction of the field seen along a line: `along` is du for a row, dv for a column,
// `across` the other.
struct LineView {
  const GridLayout* l;
  GridField* field;
  bool rows;  // lines are module rows (profiles along u)
  int Lines() const { return rows ? l->rows : l->columns; }
  int Length() const { return rows ? l->columns : l->rows; }
  int Index(int line, int i) const { return rows ? line * l->columns + i : i * l->columns + line; }
  double& Along(int line, int i) const {
    return rows ? field->du[Index(line, i)] : field->dv[Index(line, i)];
  }
  double Across(int line, int i) const {
    return rows ? field->dv[Index(line, i)] : field->du[Index(line, i)];
  }
};

double Median(double* values, int n) {
  for (int i = 1; i < n; ++i) {
    const double v = values[i];
    int k = i;
    while (k > 0 && values[k - 1] > v) {
      values[k] = values[k - 1];
      --k;
    }
    values[k] = v;
  }
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Linear between measured entries, the ends fixed at zero (the outer edges, measured by the
// followed grid, need no correction).
void FillLine(double* values, int n) {
  values[0] = 0.0;
  values[n] = 0.0;
  int previous = 0;
  for (int i = 1; i <= n; ++i) {
    if (values[i] == kUnmeasured) {
      continue;
    }
    for (int k = previous + 1; k < i; ++k) {
      values[k] =
          values[previous] + (values[i] - values[previous]) * (k - previous) / (i - previous);
    }
    previous = i;
  }
}

// Walks every line of one direction and adds the corrections it measures to the field.
// `work` holds (lines) * (length + 1) doubles for the corrections, then 4 * (length + 1) + 1 +
// kSteps * length for one line. Returns the grey samples taken.
std::int64_t RefineLines(const GrayView& view, bool invert, const GridMap& map, double growth,
                         double swing, const LineView& line, double* work) {
  const int lines = line.Lines(), n = line.Length();
  double* corrections = work;
  double* carry = corrections + static_cast<std::ptrdiff_t>(lines) * (n + 1);
  double* measured = carry + (n + 1);
  double* smoothed = measured + (n + 1);
  double* window = smoothed + (n + 1);
  double* profile = window + (n + 1);
  const int points = kSteps * n + 1;
  std::int64_t samples = 0;
  for (int b = 0; b <= n; ++b) {
    carry[b] = 0.0;
  }
  const double half = 0.5 * growth;
  // Rows from the top clock row down, columns from the right clock column leftwards: each walk
  // starts on a track the followed grid measured.
  for (int step = 0; step < lines; ++step) {
    const int k = line.rows ? step : lines - 1 - step;
    // The line's profile in the map's frame, on the line the field puts across it.
    for (int i = 0; i < points; ++i) {
      const double s = static_cast<double>(i) / kSteps;
      const double t = Clamp(s - 0.5, 0.0, n - 1.0);
      const int i0 = static_cast<int>(t) < n - 1 ? static_cast<int>(t) : n - 1;
      const int i1 = i0 + 1 < n ? i0 + 1 : i0;
      const double across =
          line.Across(k, i0) + (line.Across(k, i1) - line.Across(k, i0)) * (t - i0);
      const double q = k + 0.5 + across;
      double sum = 0.0;
      static constexpr double kSpread[3] = {-0.2, 0.0, 0.2};
      // The three points share the coordinate along the line: its half of the map once.
      if (line.rows) {
        const MapColumn pu = MapAtU(map, s);
        for (double o : kSpread) {
          double x, y;
          MapToImage(map, pu, MapAtV(map, q + o), &x, &y);
          sum += SampleGrey(view, invert, x, y);
        }
      } else {
        const MapRow pv = MapAtV(map, s);
        for (double o : kSpread) {
          double x, y;
          MapToImage(map, MapAtU(map, q + o), pv, &x, &y);
          sum += SampleGrey(view, invert, x, y);
        }
      }
      profile[i] = sum / 3.0;
    }
    samples += 3 * points;
    // Where the field and the row before put each edge (displacement along the line).
    auto edgeOf = [&](int b) {
      const double d = b == 0   ? line.Along(k, 0)
                       : b == n ? line.Along(k, n - 1)
                                : 0.5 * (line.Along(k, b - 1) + line.Along(k, b));
      return d + carry[b];
    };
    auto levelAt = [&](double s) {
      const int i = static_cast<int>(Clamp(s * kSteps + 0.5, 0.0, points - 1.0));
      const int lo = i > 1 ? i - 1 : 0, hi = i + 1 < points ? i + 1 : points - 1;
      return (profile[lo] + profile[i] + profile[hi]) / 3.0;
    };
    int found = 0;
    measured[0] = measured[n] = 0.0;
    for (int b = 1; b < n; ++b) {
      measured[b] = kUnmeasured;
      const double left = levelAt(b - 0.5 + 0.5 * (edgeOf(b - 1) + edgeOf(b)));
      const double right = levelAt(b + 0.5 + 0.5 * (edgeOf(b) + edgeOf(b + 1)));
      if (!(std::fabs(right - left) >= swing)) {
        continue;
      }
      // A dark module prints wider, so its edges lie half the growth outside it.
      const bool rising = left < right;
      const double expected = b + edgeOf(b) + (rising ? half : -half);
      const double threshold = 0.5 * (left + right);
      const int from = static_cast<int>(Clamp((expected - kSearch) * kSteps, 0.0, points - 1.0));
      const int to =
          static_cast<int>(Clamp((expected + kSearch) * kSteps + 1.0, 0.0, points - 1.0));
      double best = kUnmeasured;
      for (int i = from + 1; i <= to; ++i) {
        const double a = profile[i - 1] - threshold, c = profile[i] - threshold;
        if (rising ? (a < 0.0 && c >= 0.0) : (a >= 0.0 && c < 0.0)) {
          const double at = (i - 1 + a / (a - c)) / kSteps;
          if (std::fabs(at - expected) <= kSearch &&
              (best == kUnmeasured || std::fabs(at - expected) < std::fabs(best - expected))) {
            best = at;
          }
        }
      }
      if (best != kUnmeasured) {
        measured[b] = best - expected + carry[b];
        ++found;
      }
    }
    // The median of the edges near each one, so that a false edge moves nothing.
    for (int b = 1; b < n; ++b) {
      int m = 0;
      for (int j = b - kMedianReach; j <= b + kMedianReach; ++j) {
        if (j >= 1 && j < n && measured[j] != kUnmeasured) {
          window[m++] = measured[j];
        }
      }
      smoothed[b] = m >= 2 ? Median(window, m) : kUnmeasured;
    }
    double* out = corrections + static_cast<std::ptrdiff_t>(k) * (n + 1);
    if (found >= 2) {
      FillLine(smoothed, n);
      for (int b = 0; b <= n; ++b) {
        out[b] = Clamp(Clamp(smoothed[b], carry[b] - kMaxChange, carry[b] + kMaxChange),
                       -kMaxCorrection, kMaxCorrection);
      }
    } else {
      for (int b = 0; b <= n; ++b) {
        out[b] = carry[b];
      }
    }
    for (int b = 0; b <= n; ++b) {
      carry[b] = out[b];
    }
  }
  // Across the lines, the median of three, then each module moves by the mean of its edges.
  for (int k = 0; k < lines; ++k) {
    const double* here = corrections + static_cast<std::ptrdiff_t>(k) * (n + 1);
    const double* before = k > 0 ? here - (n + 1) : here;
    const double* after = k + 1 < lines ? here + (n + 1) : here;
    for (int b = 0; b <= n; ++b) {
      const double a = before[b], m = here[b], c = after[b];
      const double lo = a < m ? a : m, hi = a < m ? m : a;
      smoothed[b] = c < lo ? lo : (c > hi ? hi : c);
    }
    for (int i = 0; i < n; ++i) {
      line.Along(k, i) += 0.5 * (smoothed[i] + smoothed[i + 1]);
    }
  }
  return samples;
}

}  // namespace

int GridFieldDoubles(const GridLayout& layout) {
  return 2 * layout.rows * layout.columns;
}

int GridRefineDoubles(const GridLayout& layout) {
  const int longest = layout.rows > layout.columns ? layout.rows : layout.columns;
  const int cells = (layout.rows + 1) * (layout.columns + 1);
  return cells + 4 * (longest + 1) + 1 + kSteps * longest;
}

void BindGridField(const GridLayout& layout, double* storage, GridField* field) {
  field->layout = &layout;
  field->du = storage;
  field->dv = storage + layout.rows * layout.columns;
}

void FieldFromFollow(const GridFollow& follow, GridField* field) {
  const GridLayout& l = *field->layout;
  for (int r = 0; r < l.rows; ++r) {
    for (int c = 0; c < l.columns; ++c) {
      ModuleDisplacement(follow, r, c, &field->du[r * l.columns + c],
                         &field->dv[r * l.columns + c]);
    }
  }
}

std::int64_t RefineGridField(const GrayView& view, bool invert, const GridMap& map, double growth,
                             double swing, double* work, GridField* field) {
  const GridLayout& l = *field->layout;
  if (l.rows < 2 || l.columns < 2) {
    return 0;
  }
  std::int64_t samples =
      RefineLines(view, invert, map, growth, swing, LineView{&l, field, true}, work);
  samples += RefineLines(view, invert, map, growth, swing, LineView{&l, field, false}, work);
  return samples;
}

double FixedPatternFraction(const GridLayout& layout, const float* levels) {
  double dark = 0.0, light = 0.0;
  int darkCount = 0, lightCount = 0;
  for (int r = 0; r < layout.rows; ++r) {
    for (int c = 0; c < layout.columns; ++c) {
      const int fixed = FixedModuleValue(layout, r, c);
      if (fixed == 1) {
        dark += levels[r * layout.columns + c];
        ++darkCount;
      } else if (fixed == 0) {
        light += levels[r * layout.columns + c];
        ++lightCount;
      }
    }
  }
  if (darkCount == 0 || lightCount == 0) {
    return 0.0;
  }
  const double threshold = 0.5 * (dark / darkCount + light / lightCount);
  int right = 0;
  for (int r = 0; r < layout.rows; ++r) {
    for (int c = 0; c < layout.columns; ++c) {
      const int fixed = FixedModuleValue(layout, r, c);
      if (fixed >= 0 && (levels[r * layout.columns + c] < threshold) == (fixed == 1)) {
        ++right;
      }
    }
  }
  return static_cast<double>(right) / (darkCount + lightCount);
}

void SampleModulesField(const GrayView& view, bool invert, const GridMap& map,
                        const GridField& field, float* levels) {
  const GridLayout& l = *field.layout;
  static constexpr double kOffsets[3] = {-1.0 / 6.0, 0.0, 1.0 / 6.0};
  for (int r = 0; r < l.rows; ++r) {
    for (int c = 0; c < l.columns; ++c) {
      const double u = c + 0.5 + field.du[r * l.columns + c];
      const double v = r + 0.5 + field.dv[r * l.columns + c];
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

}  // namespace dm
