// The third stage's surface model over an image: for every symbol the stage reads, the module
// rows and columns of its followed grid as curves through the module centres and the four outer
// corners it fitted; for a scene, how far those centres lie from where the scene drew them.
#pragma once

#include <string>
#include <vector>

#include "tools/dmview/canvas.h"
#include "tools/dmview/contour_view.h"
#include "tools/dmview/input.h"

namespace dm::view {

// One followed grid: rows x columns module centres in image coordinates.
struct SurfaceGrid {
  std::string label;  // "symbol 0", "true corners"
  int rows = 0;
  int columns = 0;
  double cornerX[4] = {};    // the outer corners in standard order: top-left (top end of the
  double cornerY[4] = {};    // solid column), top-right, bottom-right, bottom-left (the L)
  std::vector<double> x, y;  // followed module centres, row * columns + column
  std::vector<double> plainX, plainY;  // the plain projective map of the same corners
  // Against the scene's own module centres, in modules (negative: not a scene).
  double followedMean = -1.0, followedWorst = -1.0, plainMean = -1.0, plainWorst = -1.0;
};

struct SurfaceFindings {
  ContourFindings contour;
  std::vector<SurfaceGrid> grids;
};

struct SurfaceViewOptions {
  ContourViewOptions contour;  // candidates: quadrilaterals drawn when nothing reads
  bool plain = false;          // draw the plain projective grid under the followed one
  bool truth = false;          // a scene: also follow the grid from its true corners
};

// Runs the third stage as the contour view does and follows the grid of every symbol it read
// again from the corners it returned (and, for a scene with truth or when nothing was read,
// from the scene's true corners at the scene's size).
SurfaceFindings FindSurfaces(const Input& input, const SurfaceViewOptions& options);

// The followed rows (orange) and columns (cyan), the plain grid in grey when asked for, the
// corners as white dots with the finder's corner blue; when no symbol was read, the first
// candidate quadrilaterals as in the contour view.
void DrawSurfaceView(const SurfaceFindings& findings, const SurfaceViewOptions& options,
                     Canvas* canvas);

std::string DescribeSurfaceFindings(const SurfaceFindings& findings);

}  // namespace dm::view
