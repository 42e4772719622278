/*
 * Checks grey-level counting, the occupied range of a histogram and the Otsu split built on them,
 * using small hand-made inputs with known answers. Histograms come either from pixel buffers or
 * directly from level and count pairs, so the range and threshold tests do not depend on the
 * counting code. The range midpoint links the last two parts: it is the threshold expected when no
 * split qualifies. A randomised test recomputes the threshold by brute force, taking its range and
 * fallback from the range function under test.
 */
#include "foundation/greystats.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <utility>
#include <vector>

namespace dm {
namespace {

// Bins start at zero, and listed levels are assigned rather than added, so a repeated level keeps
// its last count. Levels index the array unchecked and must lie in 0..255.
struct Hist {
  int counts[256] = {};
  Hist() = default;
  Hist(std::initializer_list<std::pair<int, int>> levels) {
    for (const auto& [level, n] : levels) {
      counts[level] = n;
    }
  }
};

TEST(GrayHistogram, CountsTheRectangleOnly) {
  // 5 x 3 image with stride 8; the padding bytes hold 200 and must not be counted.
  std::vector<uint8> img(3 * 8, 200);
  // Each row holds its own number four times and then 255, which gives 4, 4, 4 and 3 counts, 15 in
  // all.
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      img[static_cast<size_t>(y * 8 + x)] = static_cast<uint8>(x == 4 ? 255 : y);
    }
  }
  Hist h;
  h.counts[200] = 1234;  // overwritten
  ASSERT_EQ(GrayHistogram(img.data(), 5, 3, 8, h.counts), 0);
  EXPECT_EQ(h.counts[0], 4);
  EXPECT_EQ(h.counts[1], 4);
  EXPECT_EQ(h.counts[2], 4);
  EXPECT_EQ(h.counts[255], 3);
  EXPECT_EQ(h.counts[200], 0);
  long long sum = 0;
  for (int c : h.counts) {
    sum += c;
  }
  EXPECT_EQ(sum, 15);
}

TEST(GrayHistogram, StrideBelowWidthReadsPackedRows) {
  std::vector<uint8> img(12);
  for (int i = 0; i < 12; ++i) {
    img[static_cast<size_t>(i)] = static_cast<uint8>(i);
  }
  // Stepping by a literal 2 would read bytes 0..2 and then 2..4, counting level 2 twice; a count
  // of one per level proves the rows are 3 apart.
  for (int stride : {0, 2, -5, 3}) {
    Hist h;
    ASSERT_EQ(GrayHistogram(img.data(), 3, 4, stride, h.counts), 0);
    for (int v = 0; v < 12; ++v) {
      EXPECT_EQ(h.counts[v], 1) << "stride " << stride << " level " << v;
    }
    EXPECT_EQ(h.counts[12], 0);
  }
}

TEST(GrayHistogram, EveryWidthRemainder) {
  // Widths around the unrolled step, every level present once per pixel position.
  for (int width = 1; width <= 9; ++width) {
    std::vector<uint8> img(static_cast<size_t>(width * 3));
    for (size_t i = 0; i < img.size(); ++i) {
      img[i] = static_cast<uint8>(i % 7);
    }
    Hist h;
    ASSERT_EQ(GrayHistogram(img.data(), width, 3, width, h.counts), 0);
    std::vector<int> want(256, 0);
    for (uint8 v : img) {
      ++want[v];
    }
    EXPECT_EQ(std::vector<int>(h.counts, h.counts + 256), want) << width;
  }
}

TEST(GrayHistogram, RefusesUnusableArgumentsAndLeavesCounts) {
  uint8 img[4] = {1, 2, 3, 4};
  Hist h;
  // This marker must survive every refusal, so arguments are checked before the bins are cleared.
  // The 65536 x 65536 case is 2^32 pixels, which wraps to 0 in 32 bits.
  h.counts[9] = 42;
  EXPECT_EQ(GrayHistogram(img, 0, 2, 2, h.counts), ERR_BAD_ARG);
  EXPECT_EQ(GrayHistogram(img, 2, 0, 2, h.counts), ERR_BAD_ARG);
  EXPECT_EQ(GrayHistogram(img, -1, 2, 2, h.counts), ERR_BAD_ARG);
  EXPECT_EQ(GrayHistogram(nullptr, 2, 2, 2, h.counts), ERR_BAD_ARG);
  EXPECT_EQ(GrayHistogram(img, 2, 2, 2, nullptr), ERR_BAD_ARG);
  // More pixels than a count can hold.
  EXPECT_EQ(GrayHistogram(img, 65536, 65536, 65536, h.counts), ERR_BAD_ARG);
  EXPECT_EQ(h.counts[9], 42);
}

TEST(HistogramRange, OccupiedRangeAndMid) {
  // The expected mid is (min + max) / 2 rounded down: levels 3 and 4 give 3, and an empty
  // histogram counts as 0..255, giving 127.
  struct Case {
    Hist hist;
    int mid;
    int max;
    int min;
  };
  const Case cases[] = {
      {Hist{}, 127, 255, 0},
      {Hist{{100, 3}}, 100, 100, 100},
      {Hist{{0, 1}}, 0, 0, 0},
      {Hist{{255, 1}}, 255, 255, 255},
      {Hist{{10, 5}, {200, 1}}, 105, 200, 10},
      {Hist{{3, 1}, {4, 1}}, 3, 4, 3},
      {Hist{{0, 1}, {255, 1}}, 127, 255, 0},
      // Negative counts are not "above 0".
      {Hist{{20, -4}, {30, 1}, {40, -1}}, 30, 30, 30},
  };
  for (const Case& c : cases) {
    // No case expects 1 as either bound, so an output left unwritten fails the comparison.
    uint8 max = 1;
    uint8 min = 1;
    EXPECT_EQ(HistogramRange(c.hist.counts, &max, &min), c.mid);
    EXPECT_EQ(max, c.max);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(HistogramRange(c.hist.counts, nullptr, nullptr), c.mid);
  }
  uint8 untouched = 9;
  EXPECT_EQ(HistogramRange(nullptr, &untouched, &untouched), ERR_BAD_ARG);
  EXPECT_EQ(untouched, 9);
}

TEST(OtsuThreshold, GuardsTiesAndFallback) {
  struct Case {
    const char* name;
    Hist hist;
    unsigned total;
    int want;
    int max;
    int min;
  };
  // With one light pixel no split qualifies, so the result is the midpoint (10 + 200) / 2 = 105; a
  // second light pixel makes level 10 win. In "three clusters" the split at 120 scores about 6917
  // against 6767 at 21. Results of 0 or 255 become 127.
  const Case cases[] = {
      {"single level", Hist{{100, 7}}, 7, 100, 100, 100},
      {"only black", Hist{{0, 7}}, 7, 127, 0, 0},
      {"only white", Hist{{255, 7}}, 7, 127, 255, 255},
      {"empty", Hist{}, 0, 127, 255, 0},
      {"equal tie keeps lowest", Hist{{10, 50}, {200, 50}}, 100, 10, 200, 10},
      {"single light pixel", Hist{{10, 99}, {200, 1}}, 100, 105, 200, 10},
      {"two light pixels", Hist{{10, 98}, {200, 2}}, 100, 10, 200, 10},
      {"black and white", Hist{{0, 5}, {255, 5}}, 10, 127, 255, 0},
      {"three clusters", Hist{{20, 10}, {21, 10}, {120, 10}, {220, 30}}, 60, 120, 220, 20},
      {"dark mass", Hist{{30, 40}, {31, 40}, {200, 5}, {201, 5}}, 90, 31, 201, 30},
  };
  for (const Case& c : cases) {
    uint8 max = 1;
    uint8 min = 1;
    EXPECT_EQ(OtsuThreshold(c.hist.counts, c.total, &max, &min), c.want) << c.name;
    EXPECT_EQ(max, c.max) << c.name;
    EXPECT_EQ(min, c.min) << c.name;
    EXPECT_EQ(OtsuThreshold(c.hist.counts, c.total, nullptr, nullptr), c.want) << c.name;
  }
}

// Otsu over a spread histogram against a straightforward reference of the same rule.
TEST(OtsuThreshold, MatchesReferenceOnSpreadHistograms) {
  unsigned seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 50; ++round) {
    Hist h;
    unsigned total = 0;
    // lo is at most 127 and hi at most lo + 127 = 254, so the bins stay in bounds and the range
    // spans at least two levels.
    const int lo = static_cast<int>(next() % 128);
    const int hi = lo + 1 + static_cast<int>(next() % 127);
    for (int i = lo; i <= hi; ++i) {
      h.counts[i] = (next() % 4 == 0) ? 0 : static_cast<int>(next() % 50);
      total += static_cast<unsigned>(h.counts[i]);
    }
    uint8 rmax;
    uint8 rmin;
    const int mid = HistogramRange(h.counts, &rmax, &rmin);
    double best = 0;
    int want = mid;
    for (int t = rmin; t <= rmax; ++t) {
      double w0 = 0, s0 = 0, w1 = 0, s1 = 0;
      for (int i = rmin; i <= rmax; ++i) {
        (i <= t ? w0 : w1) += h.counts[i];
        (i <= t ? s0 : s1) += static_cast<double>(i) * h.counts[i];
      }
      // Skips splits with an empty dark side or at most one light pixel, which also keeps both
      // divisions below away from zero.
      if (w0 == 0 || w1 <= 1) {
        continue;
      }
      const double d = s0 / w0 - s1 / w1;
      const double var = (w0 / total) * (w1 / total) * (d * d);
      // Strictly greater keeps the lowest level of a tie; empty bins cause ties, since moving t
      // across them leaves both classes unchanged.
      if (var > best) {
        best = var;
        want = t;
      }
    }
    if (want == 0 || want == 255) {
      want = 127;
    }
    EXPECT_EQ(OtsuThreshold(h.counts, total, nullptr, nullptr), want) << round;
  }
}

TEST(OtsuThreshold, DefinedForDegenerateInput) {
  uint8 max = 1;
  uint8 min = 1;
  // Unlike HistogramRange, a null histogram here is treated as empty: 127 with range 0..255, not
  // an error code.
  EXPECT_EQ(OtsuThreshold(nullptr, 10, &max, &min), 127);
  EXPECT_EQ(max, 255);
  EXPECT_EQ(min, 0);
  // Counts whose sums wrap the unsigned tallies still give a level in the range.
  Hist huge{{40, INT_MAX}, {41, INT_MAX}, {90, INT_MAX}};
  // The total of 0 disagrees with the counts too, so only the occupied range 40..90 is required,
  // not an exact level.
  const int t = OtsuThreshold(huge.counts, 0, nullptr, nullptr);
  EXPECT_GE(t, 40);
  EXPECT_LE(t, 90);
}

}  // namespace
}  // namespace dm
