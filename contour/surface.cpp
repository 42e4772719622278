// The followed grid handed out whole, for the tools and tests that draw it or measure it
// against a rendering's true geometry; ReadQuad keeps its own scratch and never calls this.
#include <cstddef>

#include "contour/grid_model.h"
#include "foundation/alloc.h"

namespace dm {
namespace {

// As ReadQuad follows an outline it judges on the followed grid alone: a profile counts when it
// swings by a quarter of the fixed modules' contrast, and that contrast is taken as at least
// twice the least a symbol shows, since the straight map of a bent symbol mixes its dark and
// light modules.
constexpr double kSwingShare = 0.25;
constexpr double kLeastContrast = 32.0;
// As the quad reader refines a followed grid that read nothing.
constexpr int kRefinePasses = 2;

}  // namespace

int FollowedModuleCentres(const GrayView& view, bool invert, const GridLayout& layout,
                          const GridCorners& corners, bool follow, double* x, double* y,
                          bool refine) {
  GridMap map;
  if (x == nullptr || y == nullptr || !MakeGridMap(corners, layout.rows, layout.columns, &map)) {
    return ERR_NOT_FOUND;
  }
  const std::size_t modules =
      static_cast<std::size_t>(layout.rows) * static_cast<std::size_t>(layout.columns);
  refine = refine && follow;
  const std::size_t doubles =
      static_cast<std::size_t>(GridFollowDoubles(layout)) +
      (refine ? static_cast<std::size_t>(GridFieldDoubles(layout)) + GridRefineDoubles(layout) : 0);
  void* block = DmAlloc(doubles * sizeof(double) + modules * sizeof(float));
  if (block == nullptr) {
    return ERR_NO_MEMORY;
  }
  double* storage = static_cast<double*>(block);
  float* scratch = reinterpret_cast<float*>(storage + doubles);
  GridFollow grid;
  BindGridFollow(layout, storage, &grid);
  ClearGridFollow(&grid);
  GridField field;
  BindGridField(layout, storage + GridFollowDoubles(layout), &field);
  if (follow) {
    PatternScore score;
    ScorePattern(view, invert, layout, map, false, scratch, &score);
    const double contrast = score.lightMean - score.darkMean;
    const double swing = kSwingShare * (contrast > kLeastContrast ? contrast : kLeastContrast);
    FollowClockTracks(view, invert, map, swing, &grid);
    if (refine) {
      FieldFromFollow(grid, &field);
      double* work = field.du + GridFieldDoubles(layout);
      for (int pass = 0; pass < kRefinePasses; ++pass) {
        RefineGridField(view, invert, map, grid.growth, swing, work, &field);
      }
    }
  }
  for (int r = 0; r < layout.rows; ++r) {
    for (int c = 0; c < layout.columns; ++c) {
      double du, dv;
      if (refine) {
        du = field.du[r * layout.columns + c];
        dv = field.dv[r * layout.columns + c];
      } else {
        ModuleDisplacement(grid, r, c, &du, &dv);
      }
      const std::size_t i = static_cast<std::size_t>(r) * layout.columns + c;
      MapToImage(map, c + 0.5 + du, r + 0.5 + dv, &x[i], &y[i]);
    }
  }
  DmFree(block);
  return OK;
}

}  // namespace dm
