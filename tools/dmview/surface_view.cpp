/*
 * Takes the symbols that the contour stage reads and computes each one's module centres twice,
 * once followed and once plain, so that the two grids can be compared. FindSurfaces puts the
 * corners into one standard order, Follow fills a SurfaceGrid from them, and for a scene with
 * known geometry Judge measures both grids against the true centres. Drawing and text output work
 * from the finished findings. When no symbol was read, the drawing shows the contour candidates
 * instead.
 */
#include "tools/dmview/surface_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "contour/grid_model.h"
#include "ecc200/symbol_size.h"

namespace dm::view {

namespace {

constexpr Rgb kRows{255, 150, 0};
constexpr Rgb kColumns{0, 200, 255};
constexpr Rgb kPlain{140, 140, 140};
constexpr Rgb kCorner{255, 255, 255};
constexpr Rgb kFinder{0, 120, 255};
constexpr Rgb kCandidate{240, 40, 40};

// Follows the grid from standard-order corners; false when the size is none of the table's or
// the corners make no map.
bool Follow(const GrayView& view, bool inverted, int rows, int columns, const double* cx,
            const double* cy, SurfaceGrid* grid) {
  SymbolSize size;
  // An unknown size is turned down before the grid is touched.
  if (LookupSymbolSize(rows, columns, &size) != 0) {
    return false;
  }
  GridLayout layout;
  MakeGridLayout(size, &layout);
  GridCorners corners;
  // The corners go both to the model and into the grid, where the drawing and the text find them
  // later.
  for (int i = 0; i < 4; ++i) {
    corners.x[i] = grid->cornerX[i] = cx[i];
    corners.y[i] = grid->cornerY[i] = cy[i];
  }
  // One entry per module, row by row; Judge and Curves index the vectors the same way.
  const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  grid->rows = rows;
  grid->columns = columns;
  grid->x.resize(n);
  grid->y.resize(n);
  grid->plainX.resize(n);
  grid->plainY.resize(n);
  // The two calls differ only in the flag and the output vectors. If the first fails the second is
  // not run, and the caller drops the half-filled grid.
  return FollowedModuleCentres(view, inverted, layout, corners, true, grid->x.data(),
                               grid->y.data()) == OK &&
         FollowedModuleCentres(view, inverted, layout, corners, false, grid->plainX.data(),
                               grid->plainY.data()) == OK;
}

// Mean and worst distance from the scene's module centres, in modules of the symbol's frame.
void Judge(const testkit::SceneGeometry& g, const std::vector<double>& x,
           const std::vector<double>& y, int rows, int columns, double* mean, double* worst) {
  double sum = 0.0;
  *worst = 0.0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * columns + c;
      double u = 0.0, v = 0.0;
      // The true centre of module (r, c) is (c + 0.5, r + 0.5). For row 2, column 3, a point
      // mapped to (3.7, 2.9) is off by (0.2, 0.4), about 0.447 modules. A point that cannot be
      // mapped counts as 1000 modules, so a single one adds 10 to the mean of a 10 x 10 grid and
      // stands out.
      const double d = g.ToSymbol(testkit::PointF{x[i], y[i]}, &u, &v)
                           ? std::hypot(u - (c + 0.5), v - (r + 0.5))
                           : 1e3;
      sum += d;
      *worst = std::max(*worst, d);
    }
  }
  *mean = sum / (static_cast<double>(rows) * columns);
}

// Joins neighbouring centres along each row, then along each column, so a row of n modules gives n
// - 1 pieces. The plain flag only picks the colour; the caller must pass the matching vectors. The
// half-pixel shift is the same one DrawSurfaceView applies to quads and corners, which keeps them
// aligned.
void Curves(const SurfaceGrid& g, const std::vector<double>& x, const std::vector<double>& y,
            bool plain, Canvas* canvas) {
  auto at = [&](int r, int c) { return static_cast<std::size_t>(r) * g.columns + c; };
  for (int r = 0; r < g.rows; ++r) {
    for (int c = 0; c + 1 < g.columns; ++c) {
      canvas->Line(x[at(r, c)] - 0.5, y[at(r, c)] - 0.5, x[at(r, c + 1)] - 0.5,
                   y[at(r, c + 1)] - 0.5, plain ? kPlain : kRows);
    }
  }
  for (int c = 0; c < g.columns; ++c) {
    for (int r = 0; r + 1 < g.rows; ++r) {
      canvas->Line(x[at(r, c)] - 0.5, y[at(r, c)] - 0.5, x[at(r + 1, c)] - 0.5,
                   y[at(r + 1, c)] - 0.5, plain ? kPlain : kColumns);
    }
  }
}

}  // namespace

SurfaceFindings FindSurfaces(const Input& input, const SurfaceViewOptions& options) {
  SurfaceFindings f;
  const int w = input.image.width, h = input.image.height;
  f.contour = FindWithContours(input.image.pixels.data(), w, h, options.contour);
  // The model only reads the pixels; the view type wants them mutable.
  std::vector<std::uint8_t> copy(input.image.pixels);
  const GrayView view{copy.data(), w, h, w};
  for (std::size_t k = 0; k < f.contour.symbols.size(); ++k) {
    const ContourViewSymbol& s = f.contour.symbols[k];
    // The stage's corners run clockwise on screen from the L: bottom-left, top-left, top-right,
    // bottom-right seen from the front, bottom-left, bottom-right, top-right, top-left through
    // the back.
    static constexpr int kFront[4] = {1, 2, 3, 0};
    static constexpr int kBack[4] = {3, 2, 1, 0};
    // Both tables yield top-left, top-right, bottom-right, bottom-left in the symbol's own frame,
    // so the corner of the L is last. A mirrored symbol needs the reverse walk because its corners
    // run the other way round.
    const int* from = s.mirrored ? kBack : kFront;
    double cx[4], cy[4];
    for (int i = 0; i < 4; ++i) {
      cx[i] = s.cornerX[from[i]];
      cy[i] = s.cornerY[from[i]];
    }
    SurfaceGrid grid;
    grid.label = "symbol " + std::to_string(k);
    // A symbol whose grid fails is left out, but labels keep the contour stage's index: if symbol
    // 0 fails, the first grid is "symbol 1".
    if (Follow(view, s.inverted, s.rows, s.columns, cx, cy, &grid)) {
      f.grids.push_back(std::move(grid));
    }
  }
  // The scene's own corners are followed on request, and also when nothing was read, so a scene
  // can still show a grid. They are used in the order given, without remapping.
  if (input.isScene && (options.truth || f.contour.symbols.empty())) {
    double cx[4], cy[4];
    for (int i = 0; i < 4; ++i) {
      cx[i] = input.corners[i].x;
      cy[i] = input.corners[i].y;
    }
    SurfaceGrid grid;
    grid.label = "true corners";
    if (Follow(view, input.inverted, input.geometry.rows, input.geometry.columns, cx, cy, &grid)) {
      f.grids.push_back(std::move(grid));
    }
  }
  // Runs after all grids are collected, so the one from the true corners is judged too.
  if (input.isScene) {
    for (SurfaceGrid& g : f.grids) {
      Judge(input.geometry, g.x, g.y, g.rows, g.columns, &g.followedMean, &g.followedWorst);
      Judge(input.geometry, g.plainX, g.plainY, g.rows, g.columns, &g.plainMean, &g.plainWorst);
    }
  }
  return f;
}

void DrawSurfaceView(const SurfaceFindings& findings, const SurfaceViewOptions& options,
                     Canvas* canvas) {
  if (findings.contour.symbols.empty()) {
    const int total = static_cast<int>(findings.contour.quads.size());
    const int candidates = options.contour.candidates;
    // A negative or too large count becomes the full total.
    const int drawn = candidates < 0 || candidates > total ? total : candidates;
    // Goes backwards so that the first candidate, in its own colour, ends on top: with 5 quads and
    // a limit of 3 the order is 2, 1, 0.
    for (int i = drawn - 1; i >= 0; --i) {
      const QuadF& q = findings.contour.quads[static_cast<std::size_t>(i)].quad;
      for (int k = 0; k < 4; ++k) {
        canvas->Line(q.x[k] - 0.5, q.y[k] - 0.5, q.x[(k + 1) % 4] - 0.5, q.y[(k + 1) % 4] - 0.5,
                     i == 0 ? kCandidate : kPlain);
      }
    }
  }
  // A separate pass before the followed curves, so no plain grid covers a followed one.
  for (const SurfaceGrid& g : findings.grids) {
    if (options.plain) {
      Curves(g, g.plainX, g.plainY, true, canvas);
    }
  }
  for (const SurfaceGrid& g : findings.grids) {
    Curves(g, g.x, g.y, false, canvas);
    for (int i = 0; i < 3; ++i) {
      canvas->Dot(g.cornerX[i] - 0.5, g.cornerY[i] - 0.5, 2, kCorner);
    }
    // Index 3 is the corner of the L, marked with a larger dot in another colour to show the
    // symbol's orientation.
    canvas->Dot(g.cornerX[3] - 0.5, g.cornerY[3] - 0.5, 3, kFinder);
  }
}

std::string DescribeSurfaceFindings(const SurfaceFindings& findings) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "%zu symbols read, %zu candidates\n",
                findings.contour.symbols.size(), findings.contour.quads.size());
  out += line;
  for (const SurfaceGrid& g : findings.grids) {
    std::snprintf(line, sizeof line,
                  "%s: %d x %d, corners (%.1f, %.1f) (%.1f, %.1f) (%.1f, %.1f) (%.1f, %.1f)",
                  g.label.c_str(), g.rows, g.columns, g.cornerX[0], g.cornerY[0], g.cornerX[1],
                  g.cornerY[1], g.cornerX[2], g.cornerY[2], g.cornerX[3], g.cornerY[3]);
    out += line;
    // A negative worst distance marks a grid that was not judged, and the distances are then
    // omitted.
    if (g.followedWorst >= 0.0) {
      std::snprintf(line, sizeof line,
                    "; off the scene's module centres: followed mean %.3f worst %.3f, plain "
                    "mean %.3f worst %.3f modules",
                    g.followedMean, g.followedWorst, g.plainMean, g.plainWorst);
      out += line;
    }
    out += '\n';
  }
  return out;
}

}  // namespace dm::view
