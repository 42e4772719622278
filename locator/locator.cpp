// L-shaped symbol candidates: pairs of directed edge segments meeting at a finder-like corner,
// ranked by whether the edge map shows a symbol inside the L.
#include "locator/locator.h"

#include <algorithm>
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

// Whether the probe from `at` along `probeDirection` meets no mark past its first samples; a
// probe without a direction counts as meeting one.
bool ProbeEmpty(const uint8* edgeMap, int width, int height, int stride, Segment probeDirection,
                Point at) {
  Segment probe{};
  if (ParallelSegment(probeDirection, at, &probe) != OK) {
    return false;
  }
  uint8 samples[PROBE_LENGTH] = {};
  const int got = SampleLine(edgeMap, width, height, stride, probe.x1, probe.y1, probe.x2, probe.y2,
                             samples, PROBE_LENGTH, PROBE_LENGTH, 0);
  for (int s = PROBE_SKIP; s < got; ++s) {
    if (samples[s] == EDGE_MARK) {
      return false;
    }
  }
  return true;
}

// One arm: walk from `from` to `to` with probes along `probe`; the verdict of ArmPasses on
// CountEmptyProbes' figures. The probes stop as soon as the rest cannot change the verdict: a
// long arm of a crafted image is settled by its first few.
bool ArmTest(const uint8* edgeMap, int width, int height, int stride, Point from, Point to,
             Segment probe, Point* points, int capacity) {
  const int n = WalkLine(from.x, from.y, to.x, to.y, points, 0, capacity);
  if (n <= 0) {
    return ArmPasses(0, 0);
  }
  if (n < PROBE_SPACING + 1) {
    return ArmPasses(0, n);
  }
  // ArmPasses holds while 4 * empty <= limit.
  const i64 limit = 3 * static_cast<i64>(n / PROBE_SPACING) - 3;
  const int last = PROBE_SPACING * ((n - 1) / PROBE_SPACING);
  i64 empty = 0;
  for (int at = PROBE_SPACING; at <= last; at += PROBE_SPACING) {
    const i64 left = (last - at) / PROBE_SPACING + 1;  // this probe and those after it
    if (4 * (empty + left) <= limit) {
      return true;
    }
    if (ProbeEmpty(edgeMap, width, height, stride, probe, points[at]) && 4 * ++empty > limit) {
      return false;
    }
  }
  return 4 * empty <= limit;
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

namespace {

// Where a pair's corner can lie. The corner is the crossing of the two lines; the pairing tests
// hold it between half and twice a's length from a's start along a's line, and between one
// length before and half a length after b's start along b's line. The rounded corner lies
// within 1.5 pixels of both stretches for arms at least 4 pixels long; the margin widens both.
constexpr double PAIR_CELL = 64.0;
constexpr double CORNER_MARGIN = 4.0;
constexpr i64 SHORTEST_ZONED = 16;
// Beyond this the corner's rounding may saturate: such arms are met by every search.
constexpr int FAR_COORDINATE = 1 << 29;

inline bool Near(int v) {
  return v >= -FAR_COORDINATE && v <= FAR_COORDINATE;
}

bool Zoned(Segment s) {
  return Near(s.x1) && Near(s.y1) && Near(s.x2) && Near(s.y2) &&
         DistanceSquared64(StartOf(s), EndOf(s)) >= SHORTEST_ZONED;
}

struct Zone {
  double x0, y0, x1, y1;
};

Zone FirstArmZone(Segment a) {
  const double dx = static_cast<double>(a.x2) - a.x1;
  const double dy = static_cast<double>(a.y2) - a.y1;
  return Zone{a.x1 + 0.5 * dx, a.y1 + 0.5 * dy, a.x1 + 2.0 * dx, a.y1 + 2.0 * dy};
}

Zone SecondArmZone(Segment b) {
  const double dx = static_cast<double>(b.x2) - b.x1;
  const double dy = static_cast<double>(b.y2) - b.y1;
  return Zone{b.x1 - dx, b.y1 - dy, b.x1 + 0.5 * dx, b.y1 + 0.5 * dy};
}

// The pairing tests for a and b after IsLCorner; the candidate on success.
bool PairAt(Segment a, Segment b, i64 lengthA, SymbolCandidate* out) {
  double cosSquared = 0.0;
  if (!IsLCorner(a, b, &cosSquared)) {
    return false;
  }
  Point corner{};
  if (IntersectLines(a, b, &corner) != OK) {
    return false;
  }
  // The corner lies at a's inner end, no farther from its outer end than twice its length,
  const i64 outerA = DistanceSquared64(StartOf(a), corner);
  if (outerA < DistanceSquared64(EndOf(a), corner) || !AtMostFourTimes(outerA, lengthA)) {
    return false;
  }
  // and likewise at b's inner end.
  const i64 outerB = DistanceSquared64(corner, EndOf(b));
  if (outerB < DistanceSquared64(StartOf(b), corner) ||
      !AtMostFourTimes(outerB, DistanceSquared64(StartOf(b), EndOf(b)))) {
    return false;
  }
  *out = SymbolCandidate{a, b, corner, SaturatedSum(outerA, outerB), cosSquared};
  return true;
}

// Every accepted pair, in the order of a scan over the whole of both lists (a's position, then
// b's), handed to `take`. Only the b whose corner stretch meets a's are tested. False when the
// look-up cannot be set up.
template <typename Take>
bool ForEachPair(const RecordArray* firstList, const RecordArray* secondList, Take take) {
  const int nA = firstList->count;
  const int nB = secondList->count;
  if (nA <= 0 || nB <= 0) {
    return true;
  }
  i64 entries = 0;
  for (int j = 0; j < nB; ++j) {
    const Segment b = *RecordAt<Segment>(*secondList, j);
    if (Zoned(b)) {
      const Zone z = SecondArmZone(b);
      entries += CellIndexEntriesFor(z.x0, z.y0, z.x1, z.y1, CORNER_MARGIN, PAIR_CELL);
    }
  }
  CellIndex index{};
  int* near = static_cast<int*>(DmAlloc(static_cast<std::size_t>(nB) * sizeof(int)));
  if (near == nullptr || !CellIndexInit(&index, nB, entries, PAIR_CELL)) {
    DmFree(near);
    return false;
  }
  for (int j = 0; j < nB; ++j) {
    const Segment b = *RecordAt<Segment>(*secondList, j);
    if (Zoned(b)) {
      const Zone z = SecondArmZone(b);
      CellIndexAdd(&index, j, z.x0, z.y0, z.x1, z.y1, CORNER_MARGIN);
    } else {
      CellIndexAddEverywhere(&index, j);
    }
  }
  for (int i = 0; i < nA; ++i) {
    const Segment a = *RecordAt<Segment>(*firstList, i);
    int found = 0;
    if (Zoned(a)) {
      const Zone z = FirstArmZone(a);
      found = CellIndexSearch(&index, z.x0, z.y0, z.x1, z.y1, CORNER_MARGIN, near);
    } else {
      for (int j = 0; j < nB; ++j) {
        near[found++] = j;
      }
    }
    std::sort(near, near + found);
    const i64 lengthA = DistanceSquared64(StartOf(a), EndOf(a));
    for (int f = 0; f < found; ++f) {
      SymbolCandidate candidate{};
      if (PairAt(a, *RecordAt<Segment>(*secondList, near[f]), lengthA, &candidate)) {
        take(candidate);
      }
    }
  }
  CellIndexRelease(&index);
  DmFree(near);
  return true;
}

}  // namespace

int PairArms(const RecordArray* firstList, const RecordArray* secondList, RecordArray* candidates) {
  int appended = 0;
  ForEachPair(firstList, secondList, [&](const SymbolCandidate& c) {
    if (RecordArrayAppend(candidates, &c)) {
      ++appended;
    }
  });
  return appended;
}

bool BestCandidatesInit(BestCandidates* best, int capacity) {
  *best = BestCandidates{};
  if (capacity < 1) {
    return false;
  }
  const auto n = static_cast<std::size_t>(capacity);
  best->records = static_cast<SymbolCandidate*>(DmAllocZeroed(n, sizeof(SymbolCandidate)));
  best->order = static_cast<i64*>(DmAllocZeroed(n, sizeof(i64)));
  best->heap = static_cast<int*>(DmAllocZeroed(n, sizeof(int)));
  if (best->records == nullptr || best->order == nullptr || best->heap == nullptr) {
    BestCandidatesRelease(best);
    return false;
  }
  best->capacity = capacity;
  return true;
}

void BestCandidatesRelease(BestCandidates* best) {
  DmFree(best->records);
  DmFree(best->order);
  DmFree(best->heap);
  *best = BestCandidates{};
}

namespace {

// The record to give up first: the smaller score, the later one on ties.
inline bool Weaker(const BestCandidates& best, int p, int q) {
  const int sp = best.records[p].score;
  const int sq = best.records[q].score;
  if (sp != sq) {
    return sp < sq;
  }
  return best.order[p] > best.order[q];
}

void SiftDown(BestCandidates* best, int at) {
  for (;;) {
    const int l = 2 * at + 1;
    const int r = l + 1;
    int weakest = at;
    if (l < best->count && Weaker(*best, best->heap[l], best->heap[weakest])) {
      weakest = l;
    }
    if (r < best->count && Weaker(*best, best->heap[r], best->heap[weakest])) {
      weakest = r;
    }
    if (weakest == at) {
      return;
    }
    const int t = best->heap[at];
    best->heap[at] = best->heap[weakest];
    best->heap[weakest] = t;
    at = weakest;
  }
}

}  // namespace

void BestCandidatesOffer(BestCandidates* best, const SymbolCandidate& candidate) {
  const i64 order = best->offered++;
  if (best->count < best->capacity) {
    const int slot = best->count;
    best->records[slot] = candidate;
    best->order[slot] = order;
    int at = best->count++;
    best->heap[at] = slot;
    while (at > 0) {
      const int parent = (at - 1) / 2;
      if (!Weaker(*best, best->heap[at], best->heap[parent])) {
        break;
      }
      const int t = best->heap[at];
      best->heap[at] = best->heap[parent];
      best->heap[parent] = t;
      at = parent;
    }
    return;
  }
  // A later candidate of an equal score is the weaker one.
  const int slot = best->heap[0];
  if (candidate.score <= best->records[slot].score) {
    return;
  }
  best->records[slot] = candidate;
  best->order[slot] = order;
  SiftDown(best, 0);
}

void BestCandidatesAppend(BestCandidates* best, RecordArray* candidates) {
  // The kept records in the order they were offered.
  std::sort(best->heap, best->heap + best->count,
            [best](int p, int q) { return best->order[p] < best->order[q]; });
  for (int k = 0; k < best->count; ++k) {
    RecordArrayAppend(candidates, &best->records[best->heap[k]]);
  }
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
    empty += ProbeEmpty(edgeMap, width, height, stride, probeDirection, points[at]) ? 1 : 0;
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
  int passed = 0;
  return RankCandidatesCountingPasses(candidates, edgeMap, width, height, stride, &passed);
}

int RankCandidatesCountingPasses(RecordArray* candidates, const uint8* edgeMap, int width,
                                 int height, int stride, int* passed) {
  const int count = candidates->count;
  // Untested candidates count as passed: none is dropped on their account.
  *passed = count;
  if (count <= 0 || edgeMap == nullptr || width < 1 || height < 1) {
    return OK;
  }
  // The entry guarantees width + height fits an int.
  const int capacity = width + height;
  // The zeroing allocator also checks the sizes' products.
  auto* passes = static_cast<bool*>(DmAllocZeroed(static_cast<std::size_t>(count), sizeof(bool)));
  auto* points =
      static_cast<Point*>(DmAllocZeroed(static_cast<std::size_t>(capacity), sizeof(Point)));
  if (passes == nullptr || points == nullptr) {
    // Without the probes nothing can be told apart: the list stays in pairing order.
    DmFree(passes);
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
                        towardsSecond, points, capacity);
    if (pass) {
      pass = ArmTest(edgeMap, width, height, stride, c.corner, EndOf(c.secondArm), towardsFirst,
                     points, capacity);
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
  *passed = kept;

  DmFree(passes);
  DmFree(points);
  return OK;
}

void DropFailedBeyondTheFirstFew(RecordArray* candidates, int passed) {
  // A crafted image can offer the stages thousands of Ls with nothing inside; a symbol that the
  // arm test fails still comes first among those that failed.
  const long long keep = static_cast<long long>(passed) + FAILED_CANDIDATES_KEPT;
  if (candidates->count > keep) {
    candidates->count = static_cast<int>(keep);
  }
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
  // The pairs of a crafted image can grow with the square of its segments: only the best by
  // score (the earlier on ties) are ranked, enough that the stages' share holds the passing
  // ones that a ranking of every pair would put first whenever enough of them pass.
  BestCandidates best{};
  if (!BestCandidatesInit(&best, PAIRING_FACTOR * MaxCandidates(width, height))) {
    release();
    return ERR_NO_MEMORY;
  }
  bool paired = true;
  for (const auto& pair : ARM_LIST_PAIRS) {
    paired = paired && ForEachPair(&lists[pair[0]], &lists[pair[1]], [&](const SymbolCandidate& c) {
               BestCandidatesOffer(&best, c);
             });
  }
  if (paired) {
    BestCandidatesAppend(&best, candidates);
  }
  BestCandidatesRelease(&best);
  if (!paired) {
    release();
    return ERR_NO_MEMORY;
  }
  if (candidates->count == 0) {
    release();
    return ERR_NOT_FOUND;
  }
  if (stride < width) {
    stride = width;
  }
  int passed = 0;
  RankCandidatesCountingPasses(candidates, edgeMap, width, height, stride, &passed);
  DropFailedBeyondTheFirstFew(candidates, passed);
  release();
  return OK;
}

}  // namespace dm
