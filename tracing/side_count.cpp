// Module counting along a clock edge and the choice of square sizes from two counts.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "foundation/alloc.h"
#include "foundation/greystats.h"
#include "tracing/stage.h"

namespace dm {

static_assert(SQUARE_SIZE_COUNT == 24 && SQUARE_SIZES[0] == 10 && SQUARE_SIZES[23] == 144);

namespace {

int ClampToInt(std::int64_t v) {
  if (v > INT_MAX) {
    return INT_MAX;
  }
  if (v < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(v);
}

std::int64_t Sum64(const int* values, int n) {
  std::int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    sum += values[i];
  }
  return sum;
}

// Removes element i, keeping the order of the rest.
void RemoveAt(int* values, int* n, int i) {
  for (int j = i + 1; j < *n; ++j) {
    values[j - 1] = values[j];
  }
  --*n;
}

// The count from the run list held at the front of `runs` (the block has room for `capacity`
// ints beyond the classes).
double CountFromRuns(int* runs, int runCount) {
  // Runs touching the ends of a long profile may be cut by the walk's ends: set them aside.
  bool edgeFlag = false;
  std::int64_t edgeSum = 0;
  int* kept = runs;
  int n = runCount;
  if (runCount > 9) {
    edgeFlag = true;
    edgeSum = static_cast<std::int64_t>(runs[0]) + runs[runCount - 1];
    kept = runs + 1;
    n = runCount - 2;
  }
  const std::int64_t s = Sum64(kept, n);

  // Keep runs from about a third of the mean run up to just under twice it.
  const std::int64_t lo = (2 * s) / (6 * static_cast<std::int64_t>(n));
  const std::int64_t hi = (2 * s) / n - 1;
  const int m = KeepInRange(kept, n, ClampToInt(lo), ClampToInt(hi));

  int pairs = m / 2;
  if (pairs <= 0) {
    return -1.0;
  }
  // Pair sums overwrite the front of the filtered runs: pair j reads runs 2j and 2j + 1 only.
  int* sums = kept;
  int largest = 0;
  int largestAt = 0;
  int smallest = 1280;
  int smallestAt = 0;
  for (int j = 0; j < pairs; ++j) {
    const int v = kept[2 * j] + kept[2 * j + 1];
    sums[j] = v;
    if (v > largest) {
      largest = v;
      largestAt = j;
    }
    if (v < smallest) {
      smallest = v;
      smallestAt = j;
    }
  }

  if (largestAt == smallestAt) {
    if (pairs > 2) {
      RemoveAt(sums, &pairs, largestAt);
    }
  } else if (pairs > 3) {
    // Remove the later position first so that the earlier one stays where it was found.
    const int first = largestAt < smallestAt ? largestAt : smallestAt;
    const int second = largestAt < smallestAt ? smallestAt : largestAt;
    RemoveAt(sums, &pairs, second);
    RemoveAt(sums, &pairs, first);
  }

  const std::int64_t total = Sum64(sums, pairs);
  const std::int64_t q = total / (4 * static_cast<std::int64_t>(pairs));
  const std::int64_t bandLo = (total - q) / pairs;
  const std::int64_t bandHi = (total + q) / pairs;
  const int k = KeepInRange(sums, pairs, ClampToInt(bandLo), ClampToInt(bandHi));
  if (k <= 0) {
    return -1.0;
  }
  const std::int64_t t = Sum64(sums, k);  // every pair sum is at least 2, so t > 0

  std::int64_t count;
  if (!edgeFlag) {
    count = (2 * s * k) / t;
  } else if (edgeSum * k < 2 * t) {
    count = (2 * s * k) / t + 2;
  } else {
    count = (2 * (edgeSum + s) * k) / t;
  }
  return static_cast<double>(count);
}

}  // namespace

int SumValues(const int* values, int n) {
  if (values == nullptr || n <= 0) {
    return 0;
  }
  return ClampToInt(Sum64(values, n));
}

int KeepInRange(int* values, int n, int lo, int hi) {
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const int v = values[i];
    if (lo <= v && v <= hi) {
      values[kept++] = v;
    }
  }
  return kept;
}

double CountModulesAlongSide(const uint8* values, int count) {
  // One block of 8 bytes per value: run lengths (4 bytes each) in front, classes behind.
  const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  auto* block = static_cast<uint8*>(DmAllocZeroed(n, 8));
  if (block == nullptr) {
    return -4.0;
  }
  int histogram[256];
  const int status = GrayHistogram(values, count, 1, count, histogram);
  if (status != OK) {
    DmFree(block);
    return static_cast<double>(status);
  }
  const uint8 threshold = OtsuThreshold(histogram, static_cast<unsigned>(count), nullptr, nullptr);

  int* runs = reinterpret_cast<int*>(block);
  uint8* classes = block + 4 * n;
  for (int i = 0; i < count; ++i) {
    classes[i] = values[i] > threshold ? 1 : 0;
  }
  int runCount = 0;
  int length = 1;
  for (int i = 1; i < count; ++i) {
    if (classes[i] == classes[i - 1]) {
      ++length;
    } else {
      runs[runCount++] = length;
      length = 1;
    }
  }
  runs[runCount++] = length;

  const double result = CountFromRuns(runs, runCount);
  DmFree(block);
  return result;
}

int ChooseSymbolSizes(double countA, double countB, int sizes[3]) {
  if (!(countA >= 8.0 && countA <= 146.0) || !(countB >= 8.0 && countB <= 146.0)) {
    return -1;
  }
  const double lo = countA < countB ? countA : countB;
  const double hi = countA < countB ? countB : countA;

  if (hi - lo > 4.0) {
    int iHi = -1;
    for (int i = 0; i < SQUARE_SIZE_COUNT; ++i) {
      if (SQUARE_SIZES[i] <= hi) {
        iHi = i;
      }
    }
    int iLo = SQUARE_SIZE_COUNT;  // lo <= 140 here, so some size is at least lo
    for (int i = SQUARE_SIZE_COUNT - 1; i >= 0; --i) {
      if (SQUARE_SIZES[i] >= lo) {
        iLo = i;
      }
    }
    const int apart = iHi > iLo ? iHi - iLo : iLo - iHi;
    if (apart > 2) {
      return -1;
    }
  }

  const double m = (lo + hi) / 2.0;
  int n = 0;
  while (n < SQUARE_SIZE_COUNT && SQUARE_SIZES[n] < m) {
    ++n;
  }
  if (n == SQUARE_SIZE_COUNT) {
    n = SQUARE_SIZE_COUNT - 1;
  }
  int t = n - 1;

  if (n < 10) {
    if (t < 0) {
      t = 0;
    }
    if (SQUARE_SIZES[n] <= hi) {
      ++n;
    }
    if (n == t + 1 && SQUARE_SIZES[t] >= lo && t > 0) {
      --t;
    }
  }

  if (n == t) {
    sizes[0] = SQUARE_SIZES[t];
    return 1;
  }
  int third = 0;
  const bool three = n == t + 2;
  if (three) {
    if (m <= SQUARE_SIZES[n - 1]) {
      third = SQUARE_SIZES[n];
      --n;
    } else {
      third = SQUARE_SIZES[t];
      ++t;
    }
  }
  const int a = SQUARE_SIZES[t];
  const int b = SQUARE_SIZES[n];
  const int mid = (a + b) / 2;
  if (m - mid > 0) {
    sizes[0] = b;
    sizes[1] = a;
  } else {
    sizes[0] = a;
    sizes[1] = b;
  }
  if (three) {
    sizes[2] = third;
    return 3;
  }
  return 2;
}

}  // namespace dm
