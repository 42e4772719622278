// Module grid extraction: each data region mapped on its own from its four corner nodes and its
// module centres read from the two-level image, so that a bent or unevenly printed symbol is read
// as a patchwork of straight quadrilaterals.
#pragma once

#include "ecc200/symbol_size.h"
#include "foundation/geometry.h"
#include "mesh/context.h"

namespace dm {

constexpr int MAX_REGION_SIDE = 26;               // modules per side of the largest data region
constexpr int MAX_SYMBOL_SIDE = MAX_SQUARE_SIDE;  // modules per side of the largest square

// Matrix orientation: column 0 along arm A and the last row along arm B, so the finder is the
// left column and the bottom row. Region row ri (from the top) lies between row lines R - ri
// and R - ri - 1, region column rj between column lines rj and rj + 1.
struct GridSampler {
  const uint8* pixels;
  int width;
  int height;
  int stride;
  int regionsPerSide;
  int regionSize;
  Point nodes[NODE_GRID_COUNT];
  Point samples[MAX_REGION_SIDE * MAX_REGION_SIDE];  // centres of the region being read
  uint8 matrix[MAX_SYMBOL_SIDE * MAX_SYMBOL_SIDE];   // side x side used, 1 dark, 0 light
};

// Samples the symbol for sizeList[index]. On 0 *modules is a new DmAlloc block of side x side
// bytes that the caller frees, side = size * regionsPerSide; on failure nothing is allocated:
// ERR_BAD_ARG for an index or a size the sampler cannot hold, ERR_NO_MEMORY, or the status of
// SampleAllRegions.
int ExtractModuleGrid(const MeshContext* context, int index, uint8** modules, int* side);
// Copies nodes (i, j) for i, j from 0 to regionsPerSide.
void InitGridSampler(GridSampler* sampler, const uint8* pixels, int width, int height, int stride,
                     int regionsPerSide, int regionSize, const Point* nodes);
int SampleAllRegions(GridSampler* sampler);
// The w x h module centres of the quadrilateral target (top left, top right, bottom left,
// bottom right), source being the same corners in half-module units; row by row into out.
int MapRegionCentres(const Point target[4], const Point source[4], int w, int h, Point* out);
void SampleRegion(GridSampler* sampler, int ri, int rj);

}  // namespace dm
