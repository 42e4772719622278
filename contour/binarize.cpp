// Binarisation for the contour stage. Thresholds are local (a tile's neighbourhood of about 40
// pixels), so that a light fall-off of several times across the image leaves ink and paper
// apart; a neighbourhood holds an edge only when one of its tiles spans the contrast, so that
// the fall-off itself never counts as one; the contrast an edge needs follows the image's noise, so
// that noise on blank paper does not turn into specks that would join a symbol's outline.
#include <cstddef>
#include <cstring>

#include "contour/contour_steps.h"
#include "foundation/alloc.h"

namespace dm {

namespace {

constexpr int TILE = 8;
constexpr int WINDOW_RADIUS = 2;  // tiles either side
constexpr int MIN_CONTRAST = 16;

// The noise's standard deviation, from the median of min(|a - b|, |b - c|) over horizontal
// triples: one of a pixel's two neighbours usually lies in the same module even when modules are
// two pixels wide, so edges hardly move the median. For Gaussian noise of deviation s that
// median is 0.547 s; the integer histogram is interpolated within its bin.
double EstimateNoise(const GrayView& grey) {
  std::int64_t counts[256] = {};
  std::int64_t total = 0;
  const int rowStep = grey.height > 256 ? 4 : 1;
  for (int y = 0; y < grey.height; y += rowStep) {
    const uint8* row = grey.pixels + static_cast<std::ptrdiff_t>(y) * grey.stride;
    for (int x = 1; x + 1 < grey.width; ++x) {
      const int d1 = row[x] > row[x - 1] ? row[x] - row[x - 1] : row[x - 1] - row[x];
      const int d2 = row[x + 1] > row[x] ? row[x + 1] - row[x] : row[x] - row[x + 1];
      ++counts[d1 < d2 ? d1 : d2];
      ++total;
    }
  }
  if (total == 0) {
    return 0.0;
  }
  std::int64_t seen = 0;
  for (int k = 0; k < 256; ++k) {
    if ((seen + counts[k]) * 2 >= total) {
      // Bin k holds the differences from k - 0.5 to k + 0.5 (from 0 for k = 0).
      const double lo = k == 0 ? 0.0 : k - 0.5;
      const double width = k == 0 ? 0.5 : 1.0;
      const double share = static_cast<double>(total - 2 * seen) / (2.0 * counts[k]);
      return (lo + share * width) / 0.547;
    }
    seen += counts[k];
  }
  return 255.0;
}

// map = grey averaged over 3 x 3 pixels (clamped at the borders), separably: three rows of
// horizontal sums roll along in `sums` (3 * width entries).
void SmoothInto(const GrayView& grey, uint8* map, std::uint16_t* sums) {
  const int w = grey.width;
  const int h = grey.height;
  auto rowSums = [&](int y, std::uint16_t* out) {
    const uint8* r = grey.pixels + static_cast<std::ptrdiff_t>(y) * grey.stride;
    for (int x = 0; x < w; ++x) {
      const int xa = x > 0 ? x - 1 : 0;
      const int xb = x + 1 < w ? x + 1 : w - 1;
      out[x] = static_cast<std::uint16_t>(r[xa] + r[x] + r[xb]);
    }
  };
  std::uint16_t* above = sums;
  std::uint16_t* here = sums + w;
  std::uint16_t* below = sums + 2 * static_cast<std::ptrdiff_t>(w);
  rowSums(0, here);
  std::memcpy(above, here, static_cast<std::size_t>(w) * sizeof(std::uint16_t));
  for (int y = 0; y < h; ++y) {
    if (y + 1 < h) {
      rowSums(y + 1, below);
    } else {
      std::memcpy(below, here, static_cast<std::size_t>(w) * sizeof(std::uint16_t));
    }
    uint8* out = map + static_cast<std::ptrdiff_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      out[x] = static_cast<uint8>((above[x] + here[x] + below[x] + 4) / 9);
    }
    std::uint16_t* t = above;
    above = here;
    here = below;
    below = t;
  }
}

}  // namespace

int BinarizeForContours(const GrayView& grey, uint8* map, bool* anyContrast) {
  if (grey.pixels == nullptr || map == nullptr || anyContrast == nullptr || grey.width <= 0 ||
      grey.height <= 0 || grey.stride < grey.width) {
    return ERR_BAD_ARG;
  }
  *anyContrast = false;
  const int w = grey.width;
  const int h = grey.height;
  const double noise = EstimateNoise(grey);
  const bool smooth = noise > 3.5;
  const double residual = smooth ? noise / 3.0 : noise;
  int minContrast = static_cast<int>(8.0 * residual + 0.5);
  if (minContrast < MIN_CONTRAST) {
    minContrast = MIN_CONTRAST;
  }
  // The grey values that are thresholded: the smoothed copy, held in the map itself until each
  // pixel is replaced by its class.
  GrayView source = grey;
  if (smooth) {
    auto* sums = static_cast<std::uint16_t*>(
        DmAlloc(3 * static_cast<std::size_t>(w) * sizeof(std::uint16_t)));
    if (sums == nullptr) {
      return ERR_NO_MEMORY;
    }
    SmoothInto(grey, map, sums);
    DmFree(sums);
    source = GrayView{map, w, h, w};
  }

  const int tw = (w + TILE - 1) / TILE;
  const int th = (h + TILE - 1) / TILE;
  const std::size_t tiles = static_cast<std::size_t>(tw) * static_cast<std::size_t>(th);
  // Per tile: its min and max, the window's min and max, the threshold, its state, the largest
  // tile range in the window (and its row pass).
  auto* block = static_cast<uint8*>(DmAlloc(tiles * 8 + tiles * sizeof(int)));
  if (block == nullptr) {
    return ERR_NO_MEMORY;
  }
  // The queue of tile indices comes first, so that it keeps the block's alignment.
  int* queue = reinterpret_cast<int*>(block);
  uint8* tmin = block + tiles * sizeof(int);
  uint8* tmax = tmin + tiles;
  uint8* wmin = tmax + tiles;
  uint8* wmax = wmin + tiles;
  uint8* thr = wmax + tiles;
  uint8* state = thr + tiles;  // 0 unknown, 1 from contrast, 2 from neighbours
  uint8* rowRange = state + tiles;
  uint8* wrange = rowRange + tiles;  // the largest range of one tile in the window

  for (int ty = 0; ty < th; ++ty) {
    // Each tile reaches one pixel into the next ones, so that an edge lying exactly on a tile
    // border still falls inside a tile.
    const int y0 = ty * TILE;
    const int y1 = y0 + TILE + 1 < h ? y0 + TILE + 1 : h;
    for (int tx = 0; tx < tw; ++tx) {
      const int x0 = tx * TILE;
      const int x1 = x0 + TILE + 1 < w ? x0 + TILE + 1 : w;
      int lo = 255;
      int hi = 0;
      for (int y = y0; y < y1; ++y) {
        const uint8* row = source.pixels + static_cast<std::ptrdiff_t>(y) * source.stride;
        for (int x = x0; x < x1; ++x) {
          lo = row[x] < lo ? row[x] : lo;
          hi = row[x] > hi ? row[x] : hi;
        }
      }
      const std::size_t t = static_cast<std::size_t>(ty) * tw + tx;
      tmin[t] = static_cast<uint8>(lo);
      tmax[t] = static_cast<uint8>(hi);
    }
  }
  // The window's extremes, separably: along rows into thr/state (as scratch), then columns.
  for (int ty = 0; ty < th; ++ty) {
    for (int tx = 0; tx < tw; ++tx) {
      int lo = 255;
      int hi = 0;
      int range = 0;
      for (int k = tx - WINDOW_RADIUS; k <= tx + WINDOW_RADIUS; ++k) {
        if (k < 0 || k >= tw) {
          continue;
        }
        const std::size_t t = static_cast<std::size_t>(ty) * tw + k;
        lo = tmin[t] < lo ? tmin[t] : lo;
        hi = tmax[t] > hi ? tmax[t] : hi;
        range = tmax[t] - tmin[t] > range ? tmax[t] - tmin[t] : range;
      }
      const std::size_t t = static_cast<std::size_t>(ty) * tw + tx;
      thr[t] = static_cast<uint8>(lo);
      state[t] = static_cast<uint8>(hi);
      rowRange[t] = static_cast<uint8>(range);
    }
  }
  for (int ty = 0; ty < th; ++ty) {
    for (int tx = 0; tx < tw; ++tx) {
      int lo = 255;
      int hi = 0;
      int range = 0;
      for (int k = ty - WINDOW_RADIUS; k <= ty + WINDOW_RADIUS; ++k) {
        if (k < 0 || k >= th) {
          continue;
        }
        const std::size_t t = static_cast<std::size_t>(k) * tw + tx;
        lo = thr[t] < lo ? thr[t] : lo;
        hi = state[t] > hi ? state[t] : hi;
        range = rowRange[t] > range ? rowRange[t] : range;
      }
      const std::size_t t = static_cast<std::size_t>(ty) * tw + tx;
      wmin[t] = static_cast<uint8>(lo);
      wmax[t] = static_cast<uint8>(hi);
      wrange[t] = static_cast<uint8>(range);
    }
  }
  std::size_t head = 0;
  std::size_t tail = 0;
  for (std::size_t t = 0; t < tiles; ++t) {
    // An edge shows as one tile spanning the contrast; a slope of light spreads the window's
    // range over many tiles, each nearly flat.
    if (wrange[t] >= minContrast) {
      thr[t] = static_cast<uint8>((wmin[t] + wmax[t] + 1) / 2);
      state[t] = 1;
      queue[tail++] = static_cast<int>(t);
    } else {
      state[t] = 0;
    }
  }
  *anyContrast = tail > 0;
  // Flat tiles take the mean threshold of their already settled neighbours, spreading out from
  // the tiles with edges: a flat tile inside a large module or on blank paper keeps the level
  // that separates the ink and paper nearest to it.
  while (head < tail) {
    const int t = queue[head++];
    const int tx = t % tw;
    const int ty = t / tw;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = tx + dx;
        const int ny = ty + dy;
        if (nx < 0 || ny < 0 || nx >= tw || ny >= th) {
          continue;
        }
        const std::size_t n = static_cast<std::size_t>(ny) * tw + nx;
        if (state[n] != 0) {
          continue;
        }
        int sum = 0;
        int known = 0;
        for (int ey = -1; ey <= 1; ++ey) {
          for (int ex = -1; ex <= 1; ++ex) {
            const int mx = nx + ex;
            const int my = ny + ey;
            if (mx < 0 || my < 0 || mx >= tw || my >= th) {
              continue;
            }
            const std::size_t m = static_cast<std::size_t>(my) * tw + mx;
            if (state[m] != 0) {
              sum += thr[m];
              ++known;
            }
          }
        }
        thr[n] = static_cast<uint8>((sum + known / 2) / known);
        state[n] = 2;
        queue[tail++] = static_cast<int>(n);
      }
    }
  }

  if (!*anyContrast) {
    // Without any edge in the image all of it is paper.
    std::memset(map, CONTOUR_LIGHT, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    DmFree(block);
    return OK;
  }
  for (int y = 0; y < h; ++y) {
    const uint8* row = source.pixels + static_cast<std::ptrdiff_t>(y) * source.stride;
    uint8* out = map + static_cast<std::ptrdiff_t>(y) * w;
    const uint8* rowThr = thr + static_cast<std::size_t>(y / TILE) * tw;
    // Tile by tile, so that each threshold is read once and the pixels of a tile compare in
    // one stretch.
    for (int tx = 0; tx < tw; ++tx) {
      const uint8 level = rowThr[tx];
      const int x1 = tx * TILE + TILE < w ? tx * TILE + TILE : w;
      for (int x = tx * TILE; x < x1; ++x) {
        out[x] = row[x] < level ? CONTOUR_DARK : CONTOUR_LIGHT;
      }
    }
  }
  DmFree(block);
  return OK;
}

}  // namespace dm
