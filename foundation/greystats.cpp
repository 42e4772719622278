/*
 * Turns 8-bit grey pixels into a 256-entry histogram and derives from it the occupied level range
 * and a two-class threshold. The threshold search calls the range search itself, takes its
 * midpoint as the default answer and scans only the levels between its ends. Nothing is kept
 * between calls; results go to caller-owned storage.
 */
#include "foundation/greystats.h"

#include <climits>
#include <cstddef>
#include <cstdint>

namespace dm {

int GrayHistogram(const uint8* pixels, int width, int height, int stride, int counts[256]) {
  if (pixels == nullptr || counts == nullptr || width < 1 || height < 1) {
    return ERR_BAD_ARG;
  }
  // A larger rectangle could overflow a count; no image the decoder accepts comes near.
  if (static_cast<long long>(width) * height > INT_MAX) {
    return ERR_BAD_ARG;
  }
  // A stride below the width, zero or negative included, is read as tightly packed rows.
  const std::ptrdiff_t rowStep = stride < width ? width : stride;
  // Four interleaved tallies keep runs of equal pixels from waiting on one counter.
  int part[4][256] = {};
  for (int y = 0; y < height; ++y) {
    const uint8* row = pixels + y * rowStep;
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      ++part[0][row[x]];
      ++part[1][row[x + 1]];
      ++part[2][row[x + 2]];
      ++part[3][row[x + 3]];
    }
    // The up to three leftover pixels, such as x = 8 and 9 at width 10, all go to the first tally.
    for (; x < width; ++x) {
      ++part[0][row[x]];
    }
  }
  for (int v = 0; v < 256; ++v) {
    counts[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
  }
  return 0;
}

int HistogramRange(const int counts[256], uint8* max, uint8* min) {
  if (counts == nullptr) {
    return ERR_BAD_ARG;
  }
  int lo = 0;
  while (lo < 256 && counts[lo] <= 0) {
    ++lo;
  }
  // An empty histogram runs lo to 256; the reset keeps the index valid, and with hi reset below
  // the range becomes 0..255, midpoint 127.
  if (lo == 256) {
    lo = 0;
  }
  int hi = 255;
  while (hi > lo && counts[hi] <= 0) {
    --hi;
  }
  if (counts[hi] <= 0) {
    hi = 255;
  }
  if (max != nullptr) {
    *max = static_cast<uint8>(hi);
  }
  if (min != nullptr) {
    *min = static_cast<uint8>(lo);
  }
  return (lo + hi) >> 1;
}

uint8 OtsuThreshold(const int counts[256], unsigned total, uint8* max, uint8* min) {
  if (counts == nullptr) {
    // Read as an empty histogram.
    if (max != nullptr) {
      *max = 255;
    }
    if (min != nullptr) {
      *min = 0;
    }
    return OTSU_FALLBACK_LEVEL;
  }
  uint8 hi8 = 255;
  uint8 lo8 = 0;
  const int mid = HistogramRange(counts, &hi8, &lo8);
  const int lo = lo8;
  const int hi = hi8;
  // Counts are summed modulo 2^32, as unsigned 32-bit tallies.
  std::uint32_t n = 0;
  std::uint32_t s = 0;
  for (int i = lo; i <= hi; ++i) {
    const std::uint32_t c = static_cast<std::uint32_t>(counts[i]);
    n += c;
    s += static_cast<std::uint32_t>(i) * c;
  }
  // Stays when no split scores above zero: with only level 40 occupied, the light class is empty
  // and 40 is returned.
  int t = mid;
  double best = 0.0;
  std::uint32_t w0 = 0;
  std::uint32_t s0 = 0;
  const double scale = static_cast<double>(total);
  for (int i = lo; i <= hi; ++i) {
    const std::uint32_t c = static_cast<std::uint32_t>(counts[i]);
    w0 += c;
    s0 += static_cast<std::uint32_t>(i) * c;
    const std::uint32_t w1 = n - w0;
    const std::uint32_t s1 = s - s0;
    // An empty dark class, a single light pixel and an empty light class never split.
    if (w0 == 0 || w1 == 1 || w1 == 0) {
      continue;
    }
    const double m0 = static_cast<double>(s0) / static_cast<double>(w0);
    const double m1 = static_cast<double>(s1) / static_cast<double>(w1);
    const double dm = m0 - m1;
    const double variance =
        (static_cast<double>(w0) / scale) * (static_cast<double>(w1) / scale) * (dm * dm);
    // The strict comparison keeps the lowest of tied levels: 10 pixels each at 50 and 200 tie from
    // 50 to 199, giving 50.
    if (variance > best) {
      best = variance;
      t = i;
    }
  }
  // An image of only levels 0 and 255 splits at 0 and so returns the fallback.
  if (t == 0 || t == 255) {
    t = OTSU_FALLBACK_LEVEL;
  }
  if (max != nullptr) {
    *max = hi8;
  }
  if (min != nullptr) {
    *min = lo8;
  }
  return static_cast<uint8>(t);
}

}  // namespace dm
