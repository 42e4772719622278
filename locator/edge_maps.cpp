// Half-resolution Sobel gradients, a threshold taken from the image's central area, and
// non-maximum suppression along four directions.
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/alloc.h"
#include "locator/locator_internal.h"

namespace dm {

namespace {

// Four grid samples at a time, in the compilers' generic vectors: on targets without vector
// registers they are lowered to the same integer operations. Every lane holds exactly what the
// sample-by-sample forms below compute.
using Int32x4 = std::int32_t __attribute__((vector_size(16)));
using Uint16x4 = std::uint16_t __attribute__((vector_size(8)));
using Uint8x4 = std::uint8_t __attribute__((vector_size(4)));
using Uint8x16 = std::uint8_t __attribute__((vector_size(16)));
using Uint16x8 = std::uint16_t __attribute__((vector_size(16)));

// The lanes read pixels two bytes apart as the low bytes of 16-bit words.
constexpr bool VECTOR_ROWS = std::endian::native == std::endian::little;

[[gnu::always_inline]] inline Int32x4 LoadInt32x4(const std::int32_t* at) {
  Int32x4 lanes;
  std::memcpy(&lanes, at, sizeof lanes);
  return lanes;
}

// Calls take(u, gx, gy) for the responses of grid row v at columns [first, last] (clipped to the
// interior 1 ... hw - 2). The grid is a plain subsampling, sample (u, v) being pixel (2u, 2v).
// Each response is a difference of column terms, the weighted sum (upper + 2 middle + lower)
// for gx and upper - lower for gy, so every column's terms are formed once and slide along the
// row. The caller keeps v within 1 ... hh - 2 on an image of at least 6 x 6 pixels.
template <typename Take>
[[gnu::always_inline]] inline void ForEachResponse(const uint8* pixels, std::size_t rowStride,
                                                   int hw, int v, int first, int last, Take take) {
  if (first < 1) {
    first = 1;
  }
  if (last > hw - 2) {
    last = hw - 2;
  }
  if (first > last) {
    return;
  }
  const uint8* upper = pixels + static_cast<std::size_t>(2 * (v - 1)) * rowStride;
  const uint8* middle = upper + 2 * rowStride;
  const uint8* lower = middle + 2 * rowStride;
  const auto left = static_cast<std::size_t>(2 * (first - 1));
  const std::size_t here = left + 2;
  int weightedLeft = upper[left] + 2 * middle[left] + lower[left];
  int weightedHere = upper[here] + 2 * middle[here] + lower[here];
  int differenceLeft = upper[left] - lower[left];
  int differenceHere = upper[here] - lower[here];
  for (int u = first; u <= last; ++u) {
    const std::size_t right = static_cast<std::size_t>(2 * (u + 1));
    const int weightedRight = upper[right] + 2 * middle[right] + lower[right];
    const int differenceRight = upper[right] - lower[right];
    // |gx|, |gy| <= 4 * 255, so they fit 16 bits and their squares and products fit 32.
    take(u, weightedLeft - weightedRight, differenceLeft + 2 * differenceHere + differenceRight);
    weightedLeft = weightedHere;
    weightedHere = weightedRight;
    differenceLeft = differenceHere;
    differenceHere = differenceRight;
  }
}

// One grid row of squared magnitudes and, for each sample, the maps it may be a maximum in:
// bit k of `admits` is set where the response's direction allows map k and the magnitude is
// above the threshold. Both are 0 on the grid border, where no response is formed. The NMS
// needs nothing else of the responses, so one word stands for both of them.
struct GradientRow {
  std::int32_t* magnitude;
  std::int32_t* admits;  // as wide as the magnitudes, so that both load alike
};

void FillGradientRow(const uint8* pixels, std::size_t rowStride, int hw, int hh, bool responds,
                     int v, int threshold, const GradientRow& row) {
  const auto cells = static_cast<std::size_t>(hw);
  if (!responds || v < 1 || v > hh - 2) {
    std::memset(row.magnitude, 0, cells * sizeof(std::int32_t));
    std::memset(row.admits, 0, cells * sizeof(std::int32_t));
    return;
  }
  // An image that responds has hw >= 3: the two border samples are distinct.
  row.magnitude[0] = 0;
  row.admits[0] = 0;
  row.magnitude[hw - 1] = 0;
  row.admits[hw - 1] = 0;
  std::int32_t* magnitude = row.magnitude;
  std::int32_t* admits = row.admits;
  int first = 1;
#if defined(__SSE2__)
  // Eight samples at a time in 16-bit lanes, where every column sum and response fits, with the
  // squared magnitudes formed by pairwise multiply-adds of (x, y). The maps come from the
  // magnitudes |x| and |y| and the signs of x and y: x2 >= y2 exactly when |x| >= |y|, and
  // x * y < 0 (> 0) exactly when both are nonzero with opposite (equal) signs. Samples
  // u ... u + 7 read pixel columns 2u - 2 ... 2u + 19 of the three rows, within the 2 hw columns
  // while u <= hw - 10, which also keeps u + 7 off the border.
  {
    const uint8* upper = pixels + static_cast<std::size_t>(2 * (v - 1)) * rowStride;
    const uint8* middle = upper + 2 * rowStride;
    const uint8* lower = middle + 2 * rowStride;
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i zero = _mm_setzero_si128();
    const __m128i level = _mm_set1_epi32(threshold);
    const auto even = [lowBytes](const uint8* at) {
      return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), lowBytes);
    };
    for (; first <= hw - 10; first += 8) {
      const auto left = static_cast<std::size_t>(2 * (first - 1));
      const __m128i upperLeft = even(upper + left);
      const __m128i upperHere = even(upper + left + 2);
      const __m128i upperRight = even(upper + left + 4);
      const __m128i lowerLeft = even(lower + left);
      const __m128i lowerHere = even(lower + left + 2);
      const __m128i lowerRight = even(lower + left + 4);
      const __m128i weightedLeft = _mm_add_epi16(_mm_add_epi16(upperLeft, lowerLeft),
                                                 _mm_slli_epi16(even(middle + left), 1));
      const __m128i weightedRight = _mm_add_epi16(_mm_add_epi16(upperRight, lowerRight),
                                                  _mm_slli_epi16(even(middle + left + 4), 1));
      const __m128i x = _mm_sub_epi16(weightedLeft, weightedRight);
      const __m128i y = _mm_add_epi16(
          _mm_add_epi16(_mm_sub_epi16(upperLeft, lowerLeft), _mm_sub_epi16(upperRight, lowerRight)),
          _mm_slli_epi16(_mm_sub_epi16(upperHere, lowerHere), 1));
      const __m128i pairsLow = _mm_unpacklo_epi16(x, y);
      const __m128i pairsHigh = _mm_unpackhi_epi16(x, y);
      const __m128i gLow = _mm_madd_epi16(pairsLow, pairsLow);
      const __m128i gHigh = _mm_madd_epi16(pairsHigh, pairsHigh);
      const __m128i absX = _mm_max_epi16(x, _mm_sub_epi16(zero, x));
      const __m128i absY = _mm_max_epi16(y, _mm_sub_epi16(zero, y));
      const __m128i xPositive = _mm_cmpgt_epi16(x, zero);
      const __m128i xNegative = _mm_cmplt_epi16(x, zero);
      const __m128i yPositive = _mm_cmpgt_epi16(y, zero);
      const __m128i yNegative = _mm_cmplt_epi16(y, zero);
      const __m128i productNegative =
          _mm_or_si128(_mm_and_si128(xPositive, yNegative), _mm_and_si128(xNegative, yPositive));
      const __m128i productPositive =
          _mm_or_si128(_mm_and_si128(xPositive, yPositive), _mm_and_si128(xNegative, yNegative));
      const __m128i bits = _mm_or_si128(
          _mm_or_si128(_mm_andnot_si128(_mm_cmpgt_epi16(absY, absX), _mm_set1_epi16(1)),
                       _mm_andnot_si128(_mm_cmpgt_epi16(absX, absY), _mm_set1_epi16(2))),
          _mm_or_si128(_mm_andnot_si128(productNegative, _mm_set1_epi16(4)),
                       _mm_andnot_si128(productPositive, _mm_set1_epi16(8))));
      const __m128i admittedLow =
          _mm_and_si128(_mm_unpacklo_epi16(bits, zero), _mm_cmpgt_epi32(gLow, level));
      const __m128i admittedHigh =
          _mm_and_si128(_mm_unpackhi_epi16(bits, zero), _mm_cmpgt_epi32(gHigh, level));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(magnitude + first), gLow);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(magnitude + first + 4), gHigh);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(admits + first), admittedLow);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(admits + first + 4), admittedHigh);
    }
  }
#endif
  ForEachResponse(
      pixels, rowStride, hw, v, first, hw - 2, [magnitude, admits, threshold](int u, int x, int y) {
        const int x2 = x * x;
        const int y2 = y * y;
        const int g = x2 + y2;
        const int product = x * y;
        // Map 0 across columns, 1 across rows, 2 and 3 along the diagonals. The sign bits of
        // x2 - y2 and x * y, and of each less 1 (negative when it is at most 0), tell the maps
        // without a branch, which the signs of noise would mispredict; nothing here comes near
        // the int range.
        const int axes = x2 - y2;
        const unsigned bits = (~static_cast<unsigned>(axes) >> 31) |
                              ((static_cast<unsigned>(axes - 1) >> 31) << 1) |
                              ((~static_cast<unsigned>(product) >> 31) << 2) |
                              ((static_cast<unsigned>(product - 1) >> 31) << 3);
        magnitude[u] = g;
        admits[u] = static_cast<std::int32_t>(bits & (0u - static_cast<unsigned>(g > threshold)));
      });
}

// Mean squared magnitude of the strong samples in the central window, or the floor's level
// when the window holds none. The sum is 64-bit: a large window of strong samples exceeds any
// 32-bit total. The window's responses are formed here on their own.
int CentralThreshold(const uint8* pixels, std::size_t rowStride, int hw, int hh, bool responds,
                     int floor) {
  const int qh = hh / 4;
  const int qw = hw / 4;
  std::int64_t sum = 0;
  std::int64_t count = 0;
  if (qh > 0 && qw > 0 && responds) {
    const int firstRow = qh - 1;
    const int lastRow = qh - 1 + 2 * qh - 1;
    const int firstColumn = qw;
    const int lastColumn = qw + 2 * qw - 1;
    for (int v = firstRow; v <= lastRow; ++v) {
      // Row 0 and the last row give no responses and so no strong samples.
      if (v < 1 || v > hh - 2) {
        continue;
      }
      // A row's sum stays far below 2^63; a 32-bit one would not.
      std::int64_t rowSum = 0;
      std::int64_t rowCount = 0;
      ForEachResponse(pixels, rowStride, hw, v, firstColumn, lastColumn,
                      [&rowSum, &rowCount](int, int x, int y) {
                        const std::int32_t g = x * x + y * y;
                        const bool strong = g > STRONG_SAMPLE_LEVEL;
                        rowSum += strong ? g : 0;
                        rowCount += strong ? 1 : 0;
                      });
      sum += rowSum;
      count += rowCount;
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

}  // namespace

void GridGradient(const uint8* pixels, int width, int height, int stride, int u, int v, int* gx,
                  int* gy) {
  if (stride < width) {
    stride = width;
  }
  const int hw = width / 2;
  const int hh = height / 2;
  *gx = 0;
  *gy = 0;
  if (width < 6 || height < 6 || u < 1 || u > hw - 2 || v < 1 || v > hh - 2) {
    return;
  }
  // The same sums as the row scan forms.
  const auto rowStride = static_cast<std::size_t>(stride);
  const uint8* upper = pixels + static_cast<std::size_t>(2 * (v - 1)) * rowStride;
  const uint8* middle = upper + 2 * rowStride;
  const uint8* lower = middle + 2 * rowStride;
  const auto left = static_cast<std::size_t>(2 * (u - 1));
  const std::size_t here = left + 2;
  const std::size_t right = here + 2;
  *gx = (upper[left] + 2 * middle[left] + lower[left]) -
        (upper[right] + 2 * middle[right] + lower[right]);
  *gy =
      (upper[left] - lower[left]) + 2 * (upper[here] - lower[here]) + (upper[right] - lower[right]);
}

int ComputeEdgeMaps(const uint8* pixels, int width, int height, int stride, int floor,
                    uint8* edgeMap, uint8* directions) {
  if (pixels == nullptr || edgeMap == nullptr || directions == nullptr || width < 0 || height < 0) {
    return ERR_BAD_ARG;
  }
  if (stride < width) {
    stride = width;
  }
  const int hw = width / 2;
  const int hh = height / 2;
  const std::size_t cells = static_cast<std::size_t>(hw) * static_cast<std::size_t>(hh);
  const auto rowStride = static_cast<std::size_t>(stride);
  const bool responds = width >= 6 && height >= 6;

  // Only three grid rows of magnitudes and admitted maps are held at a time, rotating as the
  // row advances: whole-grid arrays of them would be the largest blocks of the locator.
  const auto rowCells = static_cast<std::size_t>(hw);
  auto* scratch = static_cast<std::int32_t*>(DmAlloc(6 * rowCells * sizeof(std::int32_t)));
  if (scratch == nullptr) {
    return ERR_NO_MEMORY;
  }
  GradientRow rows[3];
  for (int k = 0; k < 3; ++k) {
    rows[k].magnitude = scratch + static_cast<std::size_t>(2 * k) * rowCells;
    rows[k].admits = rows[k].magnitude + rowCells;
  }

  std::memset(edgeMap, 0, static_cast<std::size_t>(height) * rowStride);

  const int threshold = CentralThreshold(pixels, rowStride, hw, hh, responds, floor);

  // Without responses nothing is marked. Otherwise rows 0 and hh - 1 hold no maxima, and the
  // rows between are written whole below.
  if (!responds) {
    std::memset(directions, 0, cells);
    DmFree(scratch);
    return OK;
  }
  std::memset(directions, 0, rowCells);
  std::memset(directions + (cells - rowCells), 0, rowCells);
  FillGradientRow(pixels, rowStride, hw, hh, responds, 0, threshold, rows[0]);
  FillGradientRow(pixels, rowStride, hw, hh, responds, 1, threshold, rows[1]);
  for (int v = 1; v <= hh - 2; ++v) {
    FillGradientRow(pixels, rowStride, hw, hh, responds, v + 1, threshold, rows[2]);
    const std::int32_t* above = rows[0].magnitude;
    const std::int32_t* here = rows[1].magnitude;
    const std::int32_t* below = rows[2].magnitude;
    const std::int32_t* admits = rows[1].admits;
    uint8* directionRow = directions + static_cast<std::size_t>(v) * rowCells;
    uint8* edgeRow = edgeMap + static_cast<std::size_t>(2 * v) * rowStride;
    directionRow[0] = 0;
    directionRow[hw - 1] = 0;
    // Without branches: whether a sample is a maximum is close to a coin toss on a textured
    // image, and the tests are cheaper than the mispredictions.
    int u = 1;
    if constexpr (VECTOR_ROWS) {
      // Samples u ... u + 3 read magnitudes u - 1 ... u + 4.
      for (; u + 4 <= hw - 1; u += 4) {
        const Int32x4 g = LoadInt32x4(here + u);
        const Int32x4 maxima =
            ((g >= LoadInt32x4(here + u - 1)) & (g > LoadInt32x4(here + u + 1)) & 1) |
            ((g >= LoadInt32x4(above + u)) & (g > LoadInt32x4(below + u)) & 2) |
            ((g >= LoadInt32x4(above + u - 1)) & (g > LoadInt32x4(below + u + 1)) & 4) |
            ((g >= LoadInt32x4(above + u + 1)) & (g > LoadInt32x4(below + u - 1)) & 8);
        const Int32x4 bits = LoadInt32x4(admits + u) & maxima;
        // The low bytes of the lanes; and each mark as the low byte of a 16-bit word, its odd
        // neighbour staying 0.
        const Uint8x4 direction = __builtin_shufflevector(
            std::bit_cast<Uint8x16>(bits), std::bit_cast<Uint8x16>(bits), 0, 4, 8, 12);
        const Uint16x8 markWords = std::bit_cast<Uint16x8>((bits != 0) & EDGE_MARK);
        const Uint16x4 marks = __builtin_shufflevector(markWords, markWords, 0, 2, 4, 6);
        std::memcpy(directionRow + u, &direction, sizeof direction);
        std::memcpy(edgeRow + 2 * static_cast<std::size_t>(u), &marks, sizeof marks);
      }
    }
    for (; u <= hw - 2; ++u) {
      const std::int32_t g = here[u];
      const unsigned maxima = ((g >= here[u - 1]) & (g > here[u + 1])) |
                              (((g >= above[u]) & (g > below[u])) << 1) |
                              (((g >= above[u - 1]) & (g > below[u + 1])) << 2) |
                              (((g >= above[u + 1]) & (g > below[u - 1])) << 3);
      const unsigned bits = admits[u] & maxima;
      directionRow[u] = static_cast<uint8>(bits);
      edgeRow[static_cast<std::size_t>(2 * u)] = bits != 0 ? EDGE_MARK : 0;
    }
    const GradientRow oldest = rows[0];
    rows[0] = rows[1];
    rows[1] = rows[2];
    rows[2] = oldest;
  }

  DmFree(scratch);
  return OK;
}

}  // namespace dm
