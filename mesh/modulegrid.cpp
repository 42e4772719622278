/*
 * Turns a completed node grid into a square matrix of dark and light modules. ExtractModuleGrid
 * keeps a sampler on the stack, and SampleAllRegions works through it region by region:
 * MapRegionCentres writes one region's module centres to the shared samples buffer, and
 * SampleRegion must read them before the next region overwrites it. The finished matrix is then
 * copied to a heap block.
 */
#include "mesh/modulegrid.h"

#include <cstddef>
#include <cstring>

#include "foundation/alloc.h"
#include "foundation/perspective.h"

namespace dm {

void InitGridSampler(GridSampler* sampler, const uint8* pixels, int width, int height, int stride,
                     int regionsPerSide, int regionSize, const Point* nodes) {
  sampler->pixels = pixels;
  sampler->width = width;
  sampler->height = height;
  // A stride below the width, 0 included, means rows packed without padding.
  sampler->stride = stride < width ? width : stride;
  sampler->regionsPerSide = regionsPerSide;
  sampler->regionSize = regionSize;
  for (int k = 0; k < NODE_GRID_COUNT; ++k) {
    sampler->nodes[k] = Point{-1, -1};
  }
  // Runs before SampleAllRegions checks the sizes, so the NODE_GRID_SIDE limits keep the copy
  // inside the grid even when regionsPerSide is too large.
  for (int i = 0; i <= regionsPerSide && i < NODE_GRID_SIDE; ++i) {
    for (int j = 0; j <= regionsPerSide && j < NODE_GRID_SIDE; ++j) {
      sampler->nodes[i * NODE_GRID_SIDE + j] = nodes[i * NODE_GRID_SIDE + j];
    }
  }
}

int MapRegionCentres(const Point target[4], const Point source[4], int w, int h, Point* out) {
  if (out == nullptr || w < 1 || h < 1) {
    return ERR_BAD_ARG;
  }
  PerspectiveCoeffs k;
  const int status = SolvePerspective(target, source, &k);
  if (status != OK) {
    return status;
  }
  const double* c = k.h;
  // The half-module lattice is evaluated by running sums: one addition per step and a division
  // only at the module centres (odd row, odd column).
  double rowX = c[2];
  // At lattice point (col, r) the x numerator is c[0] * col + c[1] * r + c[2] and the shared
  // denominator c[6] * col + c[7] * r + 1. The first centre, at (1, 1), thus has x = (c[0] + c[1]
  // + c[2]) / (c[6] + c[7] + 1).
  double rowY = c[5];
  double rowW = 1.0;
  int n = 0;
  for (int r = 0; r <= 2 * h; ++r) {
    double x = rowX;
    double y = rowY;
    double wsum = rowW;
    for (int col = 0; col <= 2 * w; ++col) {
      if ((r & 1) != 0 && (col & 1) != 0) {
        out[n].x = RoundAddHalf(x / wsum);
        out[n].y = RoundAddHalf(y / wsum);
        ++n;
      }
      x += c[0];
      y += c[3];
      wsum += c[6];
    }
    rowX += c[1];
    rowY += c[4];
    rowW += c[7];
  }
  return OK;
}

void SampleRegion(GridSampler* sampler, int ri, int rj) {
  const int s = sampler->regionSize;
  const int side = s * sampler->regionsPerSide;
  for (int y = 0; y < s; ++y) {
    for (int x = 0; x < s; ++x) {
      const Point p = sampler->samples[y * s + x];
      // A centre outside the image reads as light instead of failing the region.
      uint8 dark = 0;
      if (p.x >= 0 && p.x < sampler->width && p.y >= 0 && p.y < sampler->height) {
        const std::size_t at =
            static_cast<std::size_t>(p.y) * static_cast<std::size_t>(sampler->stride) +
            static_cast<std::size_t>(p.x);
        dark = sampler->pixels[at] == 0 ? 1 : 0;
      }
      // Rows are side bytes long, not MAX_SYMBOL_SIDE. With s = 10 and two regions per side, x =
      // 3, y = 0 of region (1, 0) goes to 10 * 20 + 3 = 203.
      sampler->matrix[(ri * s + y) * side + rj * s + x] = dark;
    }
  }
}

int SampleAllRegions(GridSampler* sampler) {
  const int r = sampler->regionsPerSide;
  const int s = sampler->regionSize;
  if (r < 1 || r > MESH_MAX_REGIONS || s < 1 || s > MAX_REGION_SIDE || r * s > MAX_SYMBOL_SIDE) {
    return ERR_BAD_ARG;
  }
  const Point source[4] = {{0, 0}, {2 * s, 0}, {0, 2 * s}, {2 * s, 2 * s}};
  for (int ri = 0; ri < r; ++ri) {
    for (int rj = 0; rj < r; ++rj) {
      // Node row 0 is the bottom line while matrix rows count from the top: with r = 2, region row
      // 0 uses node rows 2 and 1.
      const Point* top = &sampler->nodes[(r - ri) * NODE_GRID_SIDE];
      const Point* bottom = &sampler->nodes[(r - ri - 1) * NODE_GRID_SIDE];
      const Point target[4] = {top[rj], top[rj + 1], bottom[rj], bottom[rj + 1]};
      const int status = MapRegionCentres(target, source, s, s, sampler->samples);
      if (status != OK) {
        return status;
      }
      SampleRegion(sampler, ri, rj);
    }
  }
  return OK;
}

int ExtractModuleGrid(const MeshContext* context, int index, uint8** modules, int* side) {
  if (context == nullptr || modules == nullptr || side == nullptr || index < 0 ||
      index >= context->sizeCount || index >= SIZE_LIST_CAPACITY) {
    return ERR_BAD_ARG;
  }
  // The sampler is sized for the largest symbol; it stays off the heap.
  GridSampler sampler;
  const int s = context->sizeList[index];
  const int r = context->regionsPerSide;
  InitGridSampler(&sampler, context->pixels, context->width, context->height, context->stride, r, s,
                  context->nodes);
  const int status = SampleAllRegions(&sampler);
  if (status != OK) {
    return status;
  }
  const int n = s * r;
  auto* block =
      static_cast<uint8*>(DmAlloc(static_cast<std::size_t>(n) * static_cast<std::size_t>(n)));
  if (block == nullptr) {
    return ERR_NO_MEMORY;
  }
  // One copy is enough because the matrix rows are packed n bytes apart. The outputs are set only
  // after this, so a failure leaves them untouched.
  std::memcpy(block, sampler.matrix, static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  *modules = block;
  *side = n;
  return OK;
}

}  // namespace dm
