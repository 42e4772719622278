// The pieces behind ReadQuad: the projective frame of one size and orientation hypothesis, the
// fixed-pattern score that chooses among hypotheses and pulls the corners onto the symbol, and
// the following of the clock tracks that places every module before it is sampled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ecc200/symbol_size.h"
#include "foundation/common.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dm {

// Symbol frame -> image. The symbol frame is in module units in standard orientation: u along
// the columns (0 .. columns), v along the rows (0 .. rows); module (r, c) covers
// [c, c + 1) x [r, r + 1), so the solid column is u in [0, 1) and the solid row v in
// [rows - 1, rows).
struct GridMap {
  double a, b, c, d, e, f, g, h;  // x = (a s + b t + c) / w, y = (d s + e t + f) / w,
                                  // w = g s + h t + 1, s = u / columns, t = v / rows
  double columns;
  double rows;
};

// The symbol's outer corners in the image, in standard orientation: top-left (top end of the
// solid column), top-right, bottom-right, bottom-left (the corner of the L).
struct GridCorners {
  double x[4];
  double y[4];
};

// False for a degenerate or folded quadrilateral (the mapping would meet its horizon inside
// the symbol), and for non-finite corners.
bool MakeGridMap(const GridCorners& corners, int rows, int columns, GridMap* out);

// MapToImage in two halves: the products that depend on u alone and those that depend on v
// alone. A profile that keeps one coordinate fixed computes that half once for all its points;
// the sums and divisions are the same, in the same order, so every point lands exactly where
// MapToImage puts it.
struct MapColumn {
  double as, ds, gs;
};
struct MapRow {
  double bt, et, ht;
};
inline MapColumn MapAtU(const GridMap& map, double u) {
  const double s = u / map.columns;
  return MapColumn{map.a * s, map.d * s, map.g * s};
}
inline MapRow MapAtV(const GridMap& map, double v) {
  const double t = v / map.rows;
  return MapRow{map.b * t, map.e * t, map.h * t};
}
inline void MapToImage(const GridMap& map, const MapColumn& pu, const MapRow& pv, double* x,
                       double* y) {
  const double w = pu.gs + pv.ht + 1.0;
  // MakeGridMap keeps w above kMinDenominator over the symbol; points a little outside it (the
  // quiet ring, edge searches) stay far from the horizon, and a tiny w is clamped.
  const double safe = w > 1e-6 ? w : 1e-6;
#if defined(__SSE2__)
  // x and y side by side: one division for both, each lane rounded as the scalar one.
  const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_set_pd(pu.ds, pu.as), _mm_set_pd(pv.et, pv.bt)),
                                 _mm_set_pd(map.f, map.c));
  const __m128d p = _mm_div_pd(sum, _mm_set1_pd(safe));
  _mm_store_sd(x, p);
  _mm_storeh_pd(y, p);
#else
  *x = (pu.as + pv.bt + map.c) / safe;
  *y = (pu.ds + pv.et + map.f) / safe;
#endif
}

// A symbol point (u, v) in the image.
inline void MapToImage(const GridMap& map, double u, double v, double* x, double* y) {
  MapToImage(map, MapAtU(map, u), MapAtV(map, v), x, y);
}

// Bilinear grey level at an image point (pixel centres at integer + 0.5), edges clamped. With
// invert the level is 255 - grey, so that the symbol's dark modules always read low.
// Inline: the quad reader takes millions of these per image, most of its time.
inline double SampleGrey(const GrayView& view, bool invert, double x, double y) {
#if defined(__SSE2__)
  // x and y side by side, each lane computed and rounded as the scalar code below computes it:
  // the same grey to the last bit for about half the instructions.
  __m128d p = _mm_sub_pd(_mm_set_pd(y, x), _mm_set1_pd(0.5));
  // max(p, 0) keeps p only when p > 0, so NaN goes to the edge too; then the far edges.
  p = _mm_max_pd(p, _mm_setzero_pd());
  p = _mm_min_pd(_mm_set_pd(view.height - 1, view.width - 1), p);
  const __m128i corner = _mm_cvttpd_epi32(p);
  const __m128d f = _mm_sub_pd(p, _mm_cvtepi32_pd(corner));
  const int x0 = _mm_cvtsi128_si32(corner);
  const int y0 = _mm_cvtsi128_si32(_mm_shuffle_epi32(corner, 1));
  const int x1 = x0 + 1 < view.width ? x0 + 1 : x0;
  const int y1 = y0 + 1 < view.height ? y0 + 1 : y0;
  const uint8* row0 = view.pixels + static_cast<std::ptrdiff_t>(y0) * view.stride;
  const uint8* row1 = view.pixels + static_cast<std::ptrdiff_t>(y1) * view.stride;
  const int a = row0[x0], b = row1[x0];
  // {top, bottom} = left + (right - left) * fx on both rows.
  const __m128d left = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, b, a));
  const __m128d slope = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, row1[x1] - b, row0[x1] - a));
  const __m128d rows = _mm_add_pd(left, _mm_mul_pd(slope, _mm_unpacklo_pd(f, f)));
  const double top = _mm_cvtsd_f64(rows);
  const double bottom = _mm_cvtsd_f64(_mm_unpackhi_pd(rows, rows));
  const double grey = top + (bottom - top) * _mm_cvtsd_f64(_mm_unpackhi_pd(f, f));
#else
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
#endif
  return invert ? 255.0 - grey : grey;
}

// Module counts of one size: the whole symbol and the blocks of its data regions, each block
// its region's interior plus the ring of finder, clock and alignment modules.
struct GridLayout {
  int rows;
  int columns;
  int blockRows;     // modules per block, ring included
  int blockColumns;  //
  int regionRows;    // blocks down
  int regionColumns;
};
void MakeGridLayout(const SymbolSize& size, GridLayout* out);
// 1 for a module that must be dark, 0 for one that must be light, -1 for a data module.
int FixedModuleValue(const GridLayout& layout, int row, int column);

// How the fixed modules of one hypothesis read. The threshold is the midpoint between the mean
// of the modules that must be dark and the mean of the clock modules that must be light.
struct PatternScore {
  double fraction;       // fixed modules on the expected side of the threshold
  double clockFraction;  // the same over the clock modules of the outer border only
  double darkMean;
  double lightMean;
  double threshold;
  double clockThreshold;  // midpoint between the dark and the light outer clock modules
  double contrast;        // light mean - dark mean, quiet ring included when asked for
};

struct GridFollow;
// Samples every fixed module's centre (and with quietRing the ring of modules just outside the
// symbol, which must be light), displaced by `follow` when it is not null; with borderOnly
// only the outer border, not the alignment patterns between data regions. `scratch` holds one
// float per module of the symbol.
void ScorePattern(const GrayView& view, bool invert, const GridLayout& layout, const GridMap& map,
                  bool quietRing, float* scratch, PatternScore* out,
                  const GridFollow* follow = nullptr, bool borderOnly = false);

// Fits each side of the outline to the symbol's outer edge: across every border module a
// profile from two modules inside to two outside, its dark-to-light transitions followed by
// light (the quiet zone), and the line through most of them; the corners become the crossings
// of the four lines. A solid side has its edge at every module, a clock side at every other
// one, a light clock module over dark data shows an edge a module inside, which the line
// leaves aside. `scratch` holds `capacity` floats. False when no valid mapping remains.
// *fitted, when given, receives how many of the four sides found a line.
bool SnapOutline(const GrayView& view, bool invert, const GridLayout& layout, float* scratch,
                 int capacity, GridCorners* corners, int* fitted = nullptr);

// Moves each corner in shrinking steps along the two sides meeting there, keeping every move
// that raises the contrast of the fixed modules and the quiet ring near that corner, so that a
// corner a fraction of a module off settles on the symbol. False when no valid mapping remains.
bool RefineCorners(const GrayView& view, bool invert, const GridLayout& layout,
                   GridCorners* corners);

// Moves each corner of a quadrilateral (any order around the outline) to the outermost ink
// near it: within `radius` pixels, the pixel darker than `threshold` (with its right and lower
// neighbours) that lies farthest beyond the two sides meeting there. A bent symbol bows its
// sides, and lines through them cross a module or more outside its true corners, where its
// outline still ends at the extremes of its ink. False, with the corners unchanged, when some
// corner finds no ink.
// x and y hold the four corners and receive the moved ones.
bool CornersToOutermostInk(const GrayView& view, bool invert, double threshold, double radius,
                           double* x, double* y);

// Per-module displacements (module units, in the frame of one GridMap) measured along the clock
// tracks and across the outer edges, blended over the symbol.
struct GridFollow {
  const GridLayout* layout;
  double growth;  // how much wider a dark module prints than a light one, in modules
  // alongU[k * columns + c]: u displacement of column c on clock row k (row k * blockRows);
  // alongV[k * rows + r]: v displacement of row r on clock column k (column
  // (k + 1) * blockColumns - 1).
  double* alongU;
  double* alongV;
  // Displacements across the outer edges: u of the first and last column at each row, v of the
  // first and last row at each column.
  double* leftU;
  double* rightU;
  double* topV;
  double* bottomV;
};

// Doubles GridFollow needs for `layout`.
int GridFollowDoubles(const GridLayout& layout);
// Points the arrays of *follow into `storage` (GridFollowDoubles doubles) for `layout`.
void BindGridFollow(const GridLayout& layout, double* storage, GridFollow* follow);
// Measures the tracks; an edge is looked for only in a profile whose grey range reaches
// `swing`.
void FollowClockTracks(const GrayView& view, bool invert, const GridMap& map, double swing,
                       GridFollow* follow);
// All displacements zero: the plain projective grid.
void ClearGridFollow(GridFollow* follow);
// The displacement of module (row, column)'s centre.
void ModuleDisplacement(const GridFollow& follow, int row, int column, double* du, double* dv);

// Grey level of every module (mean over the central third of each module) into
// levels[row * columns + column].
void SampleModules(const GrayView& view, bool invert, const GridMap& map, const GridFollow& follow,
                   float* levels);
// A threshold for every module from the sampled levels of the two clock tracks: the midpoint
// of neighbouring dark and light clock modules, as a part along the columns (top track) plus
// a part along the rows (right track), so that light falling off across the symbol moves it
// with the modules. False (nothing written) for sizes beyond the side arrays.
bool LocalThresholds(const GridLayout& layout, const float* levels, float* thresholds);

// A displacement for every module centre of its own (module units, in the frame of one GridMap):
// the followed grid refined where the data modules show their edges. du[row * columns + column]
// and dv likewise.
struct GridField {
  const GridLayout* layout;
  double* du;
  double* dv;
};
// Doubles a GridField needs for `layout`, and the work doubles RefineGridField needs.
int GridFieldDoubles(const GridLayout& layout);
int GridRefineDoubles(const GridLayout& layout);
// Points *field into `storage` (GridFieldDoubles doubles) for `layout`.
void BindGridField(const GridLayout& layout, double* storage, GridField* field);
// The followed grid's displacement at every module.
void FieldFromFollow(const GridFollow& follow, GridField* field);
// Moves the field onto the module edges the data shows: along every module row the edge between
// two neighbours whose levels differ by `swing` or more is searched near where the field and the
// row before put it, likewise down every column; the measured corrections are smoothed by
// medians, limited in how fast they change from line to line, and zero at the outer edges.
// `growth` is how much wider a dark module prints (GridFollow::growth). `work` holds
// GridRefineDoubles doubles. Returns the grey samples taken.
std::int64_t RefineGridField(const GrayView& view, bool invert, const GridMap& map, double growth,
                             double swing, double* work, GridField* field);
// SampleModules on the field's module centres.
void SampleModulesField(const GrayView& view, bool invert, const GridMap& map,
                        const GridField& field, float* levels);

// The share of the fixed modules on their expected side of the midpoint between the mean level
// of those that must be dark and of those that must be light, from module levels sampled at
// levels[row * columns + column].
double FixedPatternFraction(const GridLayout& layout, const float* levels);

// The image point of every module centre of one symbol as the followed grid places it, from its
// outer corners (standard orientation) and size: the tracks followed on the projective map of
// the corners, as ReadQuad follows them once it has settled on a size and orientation; with
// follow false, that map alone; with refine too, the followed grid refined twice from the data
// (RefineGridField). x and y receive rows * columns values each, at row * columns + column. OK,
// ERR_NOT_FOUND when the corners make no valid map, ERR_NO_MEMORY.
int FollowedModuleCentres(const GrayView& view, bool invert, const GridLayout& layout,
                          const GridCorners& corners, bool follow, double* x, double* y,
                          bool refine = false);

}  // namespace dm
