// The edge maps as the locator formed them when it kept whole grids of responses and one byte
// map per direction: the reference the identity tests hold the packed form to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/alloc.h"
#include "locator/locator_internal.h"

namespace dm::test {

namespace reference {

// The squared magnitude of one stored response: 0 on the grid border, where the responses are.
inline std::int32_t Magnitude(const std::int16_t* gx, const std::int16_t* gy, std::size_t at) {
  const std::int32_t x = gx[at];
  const std::int32_t y = gy[at];
  return x * x + y * y;
}

// The squared magnitudes of grid row v.
inline void MagnitudeRow(const std::int16_t* gx, const std::int16_t* gy, int hw, int v,
                         std::int32_t* out) {
  const std::size_t start = static_cast<std::size_t>(v) * static_cast<std::size_t>(hw);
  for (int u = 0; u < hw; ++u) {
    out[u] = Magnitude(gx, gy, start + static_cast<std::size_t>(u));
  }
}

// Mean squared magnitude of the strong samples in the central window, or the floor's level
// when the window holds none. The sum is 64-bit: a large window of strong samples exceeds any
// 32-bit total.
inline int CentralThreshold(const std::int16_t* gx, const std::int16_t* gy, int hw, int hh,
                            int floor) {
  const int qh = hh / 4;
  const int qw = hw / 4;
  std::int64_t sum = 0;
  std::int64_t count = 0;
  if (qh > 0 && qw > 0) {
    const int firstRow = qh - 1;
    const int lastRow = qh - 1 + 2 * qh - 1;
    const int firstColumn = qw;
    const int lastColumn = qw + 2 * qw - 1;
    for (int v = firstRow; v <= lastRow; ++v) {
      const std::size_t row = static_cast<std::size_t>(v) * static_cast<std::size_t>(hw);
      for (int u = firstColumn; u <= lastColumn; ++u) {
        const std::int32_t g = Magnitude(gx, gy, row + static_cast<std::size_t>(u));
        if (g > STRONG_SAMPLE_LEVEL) {
          sum += g;
          ++count;
        }
      }
    }
  }
  if (count == 0) {
    // The floor is a built-in constant; the clamp only keeps an absurd one defined.
    const std::int64_t level = 64 * static_cast<std::int64_t>(floor) * floor;
    return level > INT32_MAX ? INT32_MAX : static_cast<int>(level);
  }
  // The mean of values that fit an int fits an int.
  return static_cast<int>(sum / count);
}

}  // namespace reference

inline int ReferenceEdgeMaps(const uint8* pixels, int width, int height, int stride, int floor,
                             std::int16_t* gx, std::int16_t* gy, uint8* edgeMap, uint8* map0,
                             uint8* map1, uint8* map2, uint8* map3) {
  if (pixels == nullptr || gx == nullptr || gy == nullptr || edgeMap == nullptr ||
      map0 == nullptr || map1 == nullptr || map2 == nullptr || map3 == nullptr || width < 0 ||
      height < 0) {
    return ERR_BAD_ARG;
  }
  if (stride < width) {
    stride = width;
  }
  const int hw = width / 2;
  const int hh = height / 2;
  const std::size_t cells = static_cast<std::size_t>(hw) * static_cast<std::size_t>(hh);
  std::memset(gx, 0, cells * sizeof(std::int16_t));
  std::memset(gy, 0, cells * sizeof(std::int16_t));
  std::memset(map0, 0, cells);
  std::memset(map1, 0, cells);
  std::memset(map2, 0, cells);
  std::memset(map3, 0, cells);
  std::memset(edgeMap, 0, static_cast<std::size_t>(height) * static_cast<std::size_t>(stride));

  // The squared magnitudes are formed again from gx and gy where they are needed, three grid
  // rows at a time: a whole 32-bit array of them would be the largest block of the locator.
  const auto rowCells = static_cast<std::size_t>(hw);
  auto* magnitude = static_cast<std::int32_t*>(DmAllocZeroed(3 * rowCells, sizeof(std::int32_t)));
  if (magnitude == nullptr) {
    return ERR_NO_MEMORY;
  }
  const auto rowStride = static_cast<std::size_t>(stride);

  if (width >= 6 && height >= 6) {
    for (int v = 1; v <= hh - 2; ++v) {
      // Grid rows v - 1, v and v + 1; the grid is a plain subsampling, sample (u, v) being
      // pixel (2u, 2v). Each response is a difference of column terms, the weighted sum
      // (upper + 2 middle + lower) for gx and upper - lower for gy, so every column's terms are
      // formed once and slide along the row.
      const uint8* upper = pixels + static_cast<std::size_t>(2 * (v - 1)) * rowStride;
      const uint8* middle = upper + 2 * rowStride;
      const uint8* lower = middle + 2 * rowStride;
      int weightedLeft = upper[0] + 2 * middle[0] + lower[0];
      int weightedHere = upper[2] + 2 * middle[2] + lower[2];
      int differenceLeft = upper[0] - lower[0];
      int differenceHere = upper[2] - lower[2];
      std::int16_t* gxRow = gx + static_cast<std::size_t>(v) * hw;
      std::int16_t* gyRow = gy + static_cast<std::size_t>(v) * hw;
      for (int u = 1; u <= hw - 2; ++u) {
        const std::size_t right = static_cast<std::size_t>(2 * (u + 1));
        const int weightedRight = upper[right] + 2 * middle[right] + lower[right];
        const int differenceRight = upper[right] - lower[right];
        // |gx|, |gy| <= 4 * 255, so they fit 16 bits and their squares and products fit 32.
        const int sx = weightedLeft - weightedRight;
        const int sy = differenceLeft + 2 * differenceHere + differenceRight;
        gxRow[u] = static_cast<std::int16_t>(sx);
        gyRow[u] = static_cast<std::int16_t>(sy);
        weightedLeft = weightedHere;
        weightedHere = weightedRight;
        differenceLeft = differenceHere;
        differenceHere = differenceRight;
      }
    }
  }

  const int threshold = reference::CentralThreshold(gx, gy, hw, hh, floor);

  // Rows v - 1, v and v + 1 of the magnitudes, rotating as v advances.
  std::int32_t* rows[3] = {magnitude, magnitude + rowCells, magnitude + 2 * rowCells};
  if (hh >= 2) {
    reference::MagnitudeRow(gx, gy, hw, 0, rows[0]);
    reference::MagnitudeRow(gx, gy, hw, 1, rows[1]);
  }
  for (int v = 1; v <= hh - 2; ++v) {
    reference::MagnitudeRow(gx, gy, hw, v + 1, rows[2]);
    const std::int32_t* above = rows[0];
    const std::int32_t* here = rows[1];
    const std::int32_t* below = rows[2];
    for (int u = 1; u <= hw - 2; ++u) {
      const std::size_t at = static_cast<std::size_t>(v) * hw + u;
      const std::int32_t g = here[u];
      if (g <= threshold) {
        continue;
      }
      const int sx = gx[at];
      const int sy = gy[at];
      const int sx2 = sx * sx;
      const int sy2 = sy * sy;
      const int product = sx * sy;
      bool marked = false;
      if (sx2 >= sy2 && g >= here[u - 1] && g > here[u + 1]) {
        map0[at] = 1;
        marked = true;
      }
      if (sy2 >= sx2 && g >= above[u] && g > below[u]) {
        map1[at] = 1;
        marked = true;
      }
      if (product >= 0 && g >= above[u - 1] && g > below[u + 1]) {
        map2[at] = 1;
        marked = true;
      }
      if (product <= 0 && g >= above[u + 1] && g > below[u - 1]) {
        map3[at] = 1;
        marked = true;
      }
      if (marked) {
        edgeMap[static_cast<std::size_t>(2 * v) * rowStride + static_cast<std::size_t>(2 * u)] =
            EDGE_MARK;
      }
    }
    std::int32_t* oldest = rows[0];
    rows[0] = rows[1];
    rows[1] = rows[2];
    rows[2] = oldest;
  }

  DmFree(magnitude);
  return OK;
}

}  // namespace dm::test
