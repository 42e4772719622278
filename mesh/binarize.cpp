// Tiled binarisation: tiles with enough contrast are split at their own mid-grey, flat tiles are
// painted wholly dark or light against the image's average mid-grey.
#include <cstring>

#include "foundation/alloc.h"
#include "foundation/greystats.h"
#include "mesh/mesh.h"
#include "mesh/mesh_binarize.h"

namespace dm {

namespace {

// Binarises an image in place in two passes over one table of tile records. The first pass reads
// each tile's grey range into its record and sums the mids and contrasts; the second compares each
// record with the averages and rewrites that tile's pixels. The table must be complete before
// anything is written, because the averages depend on the whole image.
struct TileStats {
  std::ptrdiff_t origin;  // wide enough for any buffer the caller can hold
  std::int32_t width;
  std::int32_t height;
  uint8 max;
  uint8 min;
  uint8 mid;
  uint8 contrast;
};

}  // namespace

// A pixel equal to the threshold becomes high, so threshold 0 turns the whole block high. Bytes
// between width and stride are left alone.
int ThresholdBlock(uint8* pixels, int width, int height, int stride, uint8 threshold, uint8 low,
                   uint8 high) {
  if (pixels == nullptr || width <= 0 || height <= 0) {
    return ERR_BAD_ARG;
  }
  if (stride < width) {
    stride = width;
  }
  for (int y = 0; y < height; ++y) {
    uint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      row[x] = row[x] < threshold ? low : high;
    }
  }
  return OK;
}

int BinarizeTiled(uint8* pixels, int width, int height, int stride, int tileWidth, int tileHeight,
                  uint8 low, uint8 high) {
  if (pixels == nullptr || width <= 0 || height <= 0 || tileHeight <= 0 || tileWidth <= 0) {
    return ERR_BAD_ARG;
  }
  if (stride < width) {
    stride = width;
  }
  // With tiles no larger than the image there is at least one full column and row, so tileCount,
  // the divisor of both averages, is never zero.
  if (tileHeight > height) {
    tileHeight = height;
  }
  if (tileWidth > width) {
    tileWidth = width;
  }
  const int fullColumns = width / tileWidth;
  const int fullRows = height / tileHeight;
  // What the full tiles leave over becomes a narrower last column and a lower last row: width 100
  // with tiles of 6 gives 16 full columns, a remainder of 4 and 17 columns in all.
  const int remW = width - fullColumns * tileWidth;
  const int remH = height - fullRows * tileHeight;
  const int columns = fullColumns + (remW > 0 ? 1 : 0);
  const int rows = fullRows + (remH > 0 ? 1 : 0);
  const std::size_t tileCount = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  auto* tiles = static_cast<TileStats*>(DmAllocZeroed(tileCount, sizeof(TileStats)));
  if (tiles == nullptr) {
    return ERR_NO_MEMORY;
  }

  // First pass only reads, so a failure here leaves the image as it was. The sums are kept
  // wider than a tile count could make them wrap.
  int counts[256];
  std::uint64_t sumMid = 0;
  std::uint64_t sumContrast = 0;
  std::size_t t = 0;
  for (int row = 0; row < rows; ++row) {
    const int th = row < fullRows ? tileHeight : remH;
    for (int column = 0; column < columns; ++column, ++t) {
      const int tw = column < fullColumns ? tileWidth : remW;
      TileStats& tile = tiles[t];
      tile.origin = static_cast<std::ptrdiff_t>(row) * tileHeight * stride +
                    static_cast<std::ptrdiff_t>(column) * tileWidth;
      tile.width = tw;
      tile.height = th;
      const int status = GrayHistogram(pixels + tile.origin, tw, th, stride, counts);
      if (status != OK) {
        DmFree(tiles);
        return status;
      }
      uint8 max = 0;
      uint8 min = 0;
      tile.mid = static_cast<uint8>(HistogramRange(counts, &max, &min));
      tile.max = max;
      tile.min = min;
      tile.contrast = static_cast<uint8>(max - min);
      sumMid += tile.mid;
      sumContrast += tile.contrast;
    }
  }
  const auto avgMid = static_cast<uint8>(sumMid / tileCount);
  const auto avgContrast = static_cast<uint8>(sumContrast / tileCount);

  for (std::size_t i = 0; i < tileCount; ++i) {
    const TileStats& tile = tiles[i];
    uint8* origin = pixels + tile.origin;
    // The average is rounded down, so at least one tile reaches it; if all contrasts are equal,
    // every tile is split at its own mid.
    if (tile.contrast >= avgContrast) {
      ThresholdBlock(origin, tile.width, tile.height, stride, tile.mid, low, high);
    } else {
      // The brightest pixel decides: with avgMid 120, a flat tile spanning 90 to 110 becomes low,
      // one spanning 110 to 120 becomes high.
      const uint8 level = tile.max < avgMid ? low : high;
      for (int y = 0; y < tile.height; ++y) {
        std::memset(origin + static_cast<std::ptrdiff_t>(y) * stride, level,
                    static_cast<std::size_t>(tile.width));
      }
    }
  }
  DmFree(tiles);
  return OK;
}

// A side shorter than 16 pixels gives a tile size of 0, which BinarizeTiled answers with
// ERR_BAD_ARG.
int BinarizeStageImage(GrayView view) {
  return BinarizeTiled(view.pixels, view.width, view.height, view.stride, view.width / 16,
                       view.height / 16, 0, 255);
}

}  // namespace dm
