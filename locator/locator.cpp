// L-shaped symbol candidates: pairs of directed edge segments meeting at a finder-like corner,
// ranked by whether the edge map shows a symbol inside the L.
#include "locator/locator.h"

#include <climits>
#include <cstddef>
#include <cstdint>

#include "foundation/alloc.h"
#include "foundation/linewalk.h"
#include "locator/locator_internal.h"

namespace dm {

namespace {

using i64 = std::int64_t;

// Full-resolution parameters of the segment stage.
constexpr int MIN_EXTENT = 10;
constexpr int MERGE_TOLERANCE = 10;
constexpr int JOIN_GAP = 40;
constexpr int MIN_LENGTH = 20;

// Arm test: a probe every PROBE_SPACING walked points, PROBE_LENGTH samples long, of which the
// first PROBE_SKIP (on the arm's own edge) do not count.
constexpr int PROBE_SPACING = 7;
constexpr int PROBE_LENGTH = 20;
constexpr int PROBE_SKIP = 2;

inline Point StartOf(Segment s) {
  return Point{s.x1, s.y1};
}
inline Point EndOf(Segment s) {
  return Point{s.x2, s.y2};
}

inline int SaturatedSum(i64 a, i64 b) {
  // Both are non-negative; a sum beyond the int range is an L larger than any image.
  if (a > INT_MAX || b > INT_MAX - a) {
    return INT_MAX;
  }
  return static_cast<int>(a + b);
}

// value <= 4 * length2 for non-negative squared distances, without overflow.
inline bool AtMostFourTimes(i64 value, i64 length2) {
  const auto limit = static_cast<std::uint64_t>(length2);
  if (limit > UINT64_MAX / 4) {
    return true;
  }
  return static_cast<std::uint64_t>(value) <= 4 * limit;
}

// One arm: walk from `from` to `to` with probes along `probe`.
bool ArmTest(const uint8* edgeMap, int width, int height, int stride, Point from, Point to,
             Segment probe, Point* points, uint8* values, int capacity) {
  int walked = 0;
  const int empty = CountEmptyProbes(edgeMap, width, height, stride, from, to, probe, points,
                                     values, capacity, &walked);
  return ArmPasses(empty, walked);
}

}  // namespace

const int ARM_LIST_PAIRS[12][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 2}, {1, 3},
                                   {2, 0}, {2, 1}, {2, 3}, {3, 0}, {3, 1}, {3, 2}};

bool IsLCorner(Segment first, Segment second, double* cosSquared) {
  if (first.x1 == second.x1 && first.y1 == second.y1 && first.x2 == second.x2 &&
      first.y2 == second.y2) {
    return false;
  }
  // Segment coordinates stay within 2^29, so these products are exact in 64 bits.
  const i64 ax = static_cast<i64>(first.x2) - first.x1;
  const i64 ay = static_cast<i64>(first.y2) - first.y1;
  const i64 bx = static_cast<i64>(second.x2) - second.x1;
  const i64 by = static_cast<i64>(second.y2) - second.y1;
  // On screen the second arm turns to the left of the first...
  if (ax * by - ay * bx >= 0) {
    return false;
  }
  // ... and its outer end lies on that same side of the first arm's line.
  const i64 ox = static_cast<i64>(second.x2) - first.x2;
  const i64 oy = static_cast<i64>(second.y2) - first.y2;
  if (ax * oy - ay * ox >= 0) {
    return false;
  }
  const double c = CosineSquared(first.x2 - first.x1, first.y2 - first.y1, second.x2 - second.x1,
                                 second.y2 - second.y1);
  // Between 60 and 120 degrees; a NaN fails too.
  if (!(4.0 * c <= 1.0)) {
    return false;
  }
  if (cosSquared != nullptr) {
    *cosSquared = c;
  }
  return true;
}

int PairArms(const RecordArray* firstList, const RecordArray* secondList, RecordArray* candidates) {
  int appended = 0;
  for (int i = 0; i < firstList->count; ++i) {
    const Segment a = *RecordAt<Segment>(*firstList, i);
    const i64 lengthA = DistanceSquared64(StartOf(a), EndOf(a));
    for (int j = 0; j < secondList->count; ++j) {
      const Segment b = *RecordAt<Segment>(*secondList, j);
      double cosSquared = 0.0;
      if (!IsLCorner(a, b, &cosSquared)) {
        continue;
      }
      Point corner{};
      if (IntersectLines(a, b, &corner) != OK) {
        continue;
      }
      // The corner lies at a's inner end, no farther from its outer end than twice its length,
      const i64 outerA = DistanceSquared64(StartOf(a), corner);
      if (outerA < DistanceSquared64(EndOf(a), corner) || !AtMostFourTimes(outerA, lengthA)) {
        continue;
      }
      // and likewise at b's inner end.
      const i64 outerB = DistanceSquared64(corner, EndOf(b));
      if (outerB < DistanceSquared64(StartOf(b), corner) ||
          !AtMostFourTimes(outerB, DistanceSquared64(StartOf(b), EndOf(b)))) {
        continue;
      }
      const SymbolCandidate candidate{a, b, corner, SaturatedSum(outerA, outerB), cosSquared};
      if (RecordArrayAppend(candidates, &candidate)) {
        ++appended;
      }
    }
  }
  return appended;
}

int CountEmptyProbes(const uint8* edgeMap, int width, int height, int stride, Point walkFrom,
                     Point walkTo, Segment probeDirection, Point* points, uint8* values,
                     int capacity, int* walked) {
  *walked = 0;
  const int n = SampleLineWithPoints(edgeMap, width, height, stride, walkFrom.x, walkFrom.y,
                                     walkTo.x, walkTo.y, points, values, 0, capacity, 0);
  if (n <= 0) {
    return 0;
  }
  *walked = n;
  int empty = 0;
  if (n < PROBE_SPACING + 1) {
    return 0;
  }
  const int last = PROBE_SPACING * ((n - 1) / PROBE_SPACING);
  for (int at = PROBE_SPACING; at <= last; at += PROBE_SPACING) {
    Segment probe{};
    if (ParallelSegment(probeDirection, points[at], &probe) != OK) {
      continue;
    }
    uint8 samples[PROBE_LENGTH] = {};
    const int got = SampleLine(edgeMap, width, height, stride, probe.x1, probe.y1, probe.x2,
                               probe.y2, samples, PROBE_LENGTH, PROBE_LENGTH, 0);
    bool marked = false;
    for (int s = PROBE_SKIP; s < got; ++s) {
      if (samples[s] == EDGE_MARK) {
        marked = true;
        break;
      }
    }
    if (!marked) {
      ++empty;
    }
  }
  return empty;
}

bool ArmPasses(int emptyProbes, int walked) {
  return 4 * static_cast<i64>(emptyProbes) <= 3 * static_cast<i64>(walked / PROBE_SPACING) - 3;
}

void SwapCandidates(RecordArray* candidates, int i, int j) {
  if (i < 0 || j < 0 || i >= candidates->count || j >= candidates->count) {
    return;
  }
  SymbolCandidate* p = RecordAt<SymbolCandidate>(*candidates, i);
  SymbolCandidate* q = RecordAt<SymbolCandidate>(*candidates, j);
  const SymbolCandidate t = *p;
  *p = *q;
  *q = t;
}

namespace {

inline int ScoreAt(const RecordArray* candidates, int position) {
  return RecordAt<SymbolCandidate>(*candidates, position)->score;
}

// The winner of two tree entries: the larger score, the earlier position on ties; -1 is an
// empty entry.
inline int Winner(const RecordArray* candidates, int p, int q) {
  if (p < 0) {
    return q;
  }
  if (q < 0) {
    return p;
  }
  const int sp = ScoreAt(candidates, p);
  const int sq = ScoreAt(candidates, q);
  if (sp != sq) {
    return sp > sq ? p : q;
  }
  return p < q ? p : q;
}

void SetLeaf(const RecordArray* candidates, int* tree, int leaves, int position, int value) {
  int node = leaves + position;
  tree[node] = value;
  for (node /= 2; node >= 1; node /= 2) {
    tree[node] = Winner(candidates, tree[2 * node], tree[2 * node + 1]);
  }
}

void PlainSelectionSort(RecordArray* candidates, int kept) {
  for (int l = 0; l < kept; ++l) {
    int best = l;
    for (int m = l + 1; m < kept; ++m) {
      if (ScoreAt(candidates, m) > ScoreAt(candidates, best)) {
        best = m;
      }
    }
    SwapCandidates(candidates, l, best);
  }
}

}  // namespace

void SortCandidatesByScore(RecordArray* candidates, int kept) {
  if (kept > candidates->count) {
    kept = candidates->count;
  }
  if (kept <= 1) {
    return;
  }
  // The selection sort as such costs kept^2 comparisons, which a crafted image with many nested
  // L shapes makes enormous. A tournament tree over the unsorted positions finds the same
  // position in each round (the largest score, the earliest position on ties) in log steps.
  if (kept > (1 << 28)) {
    PlainSelectionSort(candidates, kept);
    return;
  }
  int leaves = 1;
  while (leaves < kept) {
    leaves *= 2;
  }
  auto* tree = static_cast<int*>(DmAllocZeroed(2 * static_cast<std::size_t>(leaves), sizeof(int)));
  if (tree == nullptr) {
    PlainSelectionSort(candidates, kept);
    return;
  }
  for (int i = 0; i < leaves; ++i) {
    tree[leaves + i] = i < kept ? i : -1;
  }
  for (int node = leaves - 1; node >= 1; --node) {
    tree[node] = Winner(candidates, tree[2 * node], tree[2 * node + 1]);
  }
  for (int l = 0; l < kept; ++l) {
    const int best = tree[1];
    SwapCandidates(candidates, l, best);
    // Position l is settled; the record that was there now waits at `best`.
    SetLeaf(candidates, tree, leaves, l, -1);
    if (best != l) {
      SetLeaf(candidates, tree, leaves, best, best);
    }
  }
  DmFree(tree);
}

int RankCandidates(RecordArray* candidates, const uint8* edgeMap, int width, int height,
                   int stride) {
  const int count = candidates->count;
  if (count <= 0 || edgeMap == nullptr || width < 1 || height < 1) {
    return OK;
  }
  // The entry guarantees width + height fits an int.
  const int capacity = width + height;
  // The zeroing allocator also checks the sizes' products.
  auto* passes = static_cast<bool*>(DmAllocZeroed(static_cast<std::size_t>(count), sizeof(bool)));
  auto* values = static_cast<uint8*>(DmAlloc(static_cast<std::size_t>(capacity)));
  auto* points =
      static_cast<Point*>(DmAllocZeroed(static_cast<std::size_t>(capacity), sizeof(Point)));
  if (passes == nullptr || values == nullptr || points == nullptr) {
    // Without the probes nothing can be told apart: the list stays in pairing order.
    DmFree(passes);
    DmFree(values);
    DmFree(points);
    return OK;
  }

  int kept = 0;
  for (int l = 0; l < count; ++l) {
    const SymbolCandidate& c = *RecordAt<SymbolCandidate>(*candidates, l);
    // Both probe directions point into the angle of the L, that is into the symbol.
    const Segment towardsSecond{c.corner.x, c.corner.y, c.secondArm.x2, c.secondArm.y2};
    const Segment towardsFirst{c.corner.x, c.corner.y, c.firstArm.x1, c.firstArm.y1};
    bool pass = ArmTest(edgeMap, width, height, stride, StartOf(c.firstArm), c.corner,
                        towardsSecond, points, values, capacity);
    if (pass) {
      pass = ArmTest(edgeMap, width, height, stride, c.corner, EndOf(c.secondArm), towardsFirst,
                     points, values, capacity);
    }
    passes[l] = pass;
    if (pass) {
      ++kept;
    }
  }

  // Passing candidates to the front; each failed one there trades places with the next passing
  // one from the back part.
  int next = kept;
  for (int l = 0; l < kept; ++l) {
    if (passes[l]) {
      continue;
    }
    while (!passes[next]) {
      ++next;
    }
    SwapCandidates(candidates, l, next);
    passes[l] = true;
    passes[next] = false;
    ++next;
  }

  SortCandidatesByScore(candidates, kept);

  DmFree(passes);
  DmFree(values);
  DmFree(points);
  return OK;
}

int LocateCandidates(const uint8* pixels, int width, int height, int stride,
                     RecordArray* candidates, uint8* edgeMap) {
  if (candidates == nullptr) {
    return ERR_BAD_ARG;
  }
  RecordArray lists[4];
  bool ready = true;
  for (RecordArray& list : lists) {
    ready = RecordArrayInit(&list, static_cast<int>(sizeof(Segment))) && ready;
  }
  auto release = [&]() {
    for (RecordArray& list : lists) {
      RecordArrayRelease(&list);
    }
  };
  if (!ready) {
    release();
    return ERR_NO_MEMORY;
  }
  const int status = ExtractEdgeSegments(pixels, width, height, stride, edgeMap, GRADIENT_FLOOR,
                                         MIN_EXTENT, MERGE_TOLERANCE, JOIN_GAP, MIN_LENGTH,
                                         &lists[0], &lists[1], &lists[2], &lists[3]);
  if (status != OK) {
    release();
    return status;
  }
  for (const auto& pair : ARM_LIST_PAIRS) {
    PairArms(&lists[pair[0]], &lists[pair[1]], candidates);
  }
  if (candidates->count == 0) {
    release();
    return ERR_NOT_FOUND;
  }
  if (stride < width) {
    stride = width;
  }
  RankCandidates(candidates, edgeMap, width, height, stride);
  release();
  return OK;
}

}  // namespace dm
