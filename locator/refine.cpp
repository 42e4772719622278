// Cleaning of the traced segment lists: pieces of one edge fused, small gaps bridged, and the
// shorter copy of an edge seen in an axis map and a diagonal map removed. Grid coordinates.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "foundation/alloc.h"
#include "locator/locator_internal.h"

namespace dm {

namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

inline i64 Cross(i64 ax, i64 ay, i64 bx, i64 by) {
  return ax * by - ay * bx;
}

inline u64 Magnitude(i64 v) {
  return v < 0 ? static_cast<u64>(-v) : static_cast<u64>(v);
}

// offset^2 < 4 * length2, exactly. Within the coordinate bound 4 * length2 stays below 2^64, so
// an offset of 2^32 or more always fails.
inline bool OffsetBelowTwoUnits(u64 offset, i64 length2) {
  if (offset >= (u64{1} << 32)) {
    return false;
  }
  return offset * offset < 4 * static_cast<u64>(length2);
}

// offset^2 <= 4 * length2, exactly.
inline bool OffsetWithinTwoUnits(u64 offset, i64 length2) {
  if (offset >= (u64{1} << 32)) {
    return false;
  }
  return offset * offset <= 4 * static_cast<u64>(length2);
}

// The larger offset of a's end and of b's start from the chord a.start -> b.end, each being
// the point's distance from the chord's line times the chord's length L; L^2 goes to *length2.
u64 ChordOffset(Segment a, Segment b, i64* length2) {
  const i64 cx = static_cast<i64>(b.x2) - a.x1;
  const i64 cy = static_cast<i64>(b.y2) - a.y1;
  *length2 = cx * cx + cy * cy;
  const u64 endOffset =
      Magnitude(Cross(cx, cy, static_cast<i64>(a.x2) - a.x1, static_cast<i64>(a.y2) - a.y1));
  const u64 startOffset =
      Magnitude(Cross(cx, cy, static_cast<i64>(b.x1) - a.x1, static_cast<i64>(b.y1) - a.y1));
  return endOffset > startOffset ? endOffset : startOffset;
}

inline i64 GapSquared(Segment a, Segment b) {
  return DistanceSquared64(Point{a.x2, a.y2}, Point{b.x1, b.y1});
}

inline i64 LengthSquared(Segment s) {
  return DistanceSquared64(Point{s.x1, s.y1}, Point{s.x2, s.y2});
}

inline i64 Abs64(i64 v) {
  return v < 0 ? -v : v;
}

// Removal keeps no order: the last segment takes the removed one's place.
inline void RemoveAt(RecordArray* list, int i) {
  *RecordAt<Segment>(*list, i) = *RecordAt<Segment>(*list, list->count - 1);
  --list->count;
}

bool BoundsOverlap(const ComponentBox& p, const ComponentBox& q) {
  return p.minX <= q.maxX && q.minX <= p.maxX && p.minY <= q.maxY && q.minY <= p.maxY;
}

bool WithinTwoUnitsOfLine(Segment line, Point p, Point q) {
  return PointLineDistanceSquared(line, p) < 4.0 && PointLineDistanceSquared(line, q) < 4.0;
}

}  // namespace

std::int64_t DistanceSquared64(Point p, Point q) {
  // Each difference is below 2^32 in magnitude, so each square fits 64 unsigned bits.
  const u64 dx = Magnitude(static_cast<i64>(q.x) - p.x);
  const u64 dy = Magnitude(static_cast<i64>(q.y) - p.y);
  const u64 limit = static_cast<u64>(INT64_MAX);
  const u64 sx = dx * dx;
  const u64 sy = dy * dy;
  if (sx > limit || sy > limit - sx) {
    return INT64_MAX;
  }
  return static_cast<i64>(sx + sy);
}

void SegmentBounds(Segment s, ComponentBox* box) {
  box->minX = s.x1 < s.x2 ? s.x1 : s.x2;
  box->minY = s.y1 < s.y2 ? s.y1 : s.y2;
  box->maxX = s.x1 > s.x2 ? s.x1 : s.x2;
  box->maxY = s.y1 > s.y2 ? s.y1 : s.y2;
}

bool SegmentsChain(Segment a, Segment b, int tolerance) {
  if (GapSquared(a, b) >= static_cast<i64>(tolerance) * tolerance) {
    return false;
  }
  i64 length2 = 0;
  const u64 offset = ChordOffset(a, b, &length2);
  return OffsetBelowTwoUnits(offset, length2);
}

namespace {

// Start points of a list's first `count` segments, filed for a search within `radius` of a
// point; the ids are the segments' positions at filing time.
bool IndexStarts(const RecordArray* list, int count, std::int64_t radius, CellIndex* index) {
  const double cell = radius > 1 ? static_cast<double>(radius) : 1.0;
  if (!CellIndexInit(index, count, count, cell)) {
    return false;
  }
  for (int id = 0; id < count; ++id) {
    const Segment s = *RecordAt<Segment>(*list, id);
    CellIndexAdd(index, id, s.x1, s.y1, s.x1, s.y1, 0.0);
  }
  return true;
}

inline std::int64_t Radius(int distance) {
  return distance < 0 ? -static_cast<std::int64_t>(distance) : distance;
}

// Positions of the records filed by id: a removal moves the last record into the gap.
struct Positions {
  int* of;    // id -> position, -1 once removed
  int* idAt;  // position -> id
};

bool PositionsInit(Positions* p, int count) {
  const auto n = static_cast<std::size_t>(count > 0 ? count : 1);
  p->of = static_cast<int*>(DmAlloc(n * sizeof(int)));
  p->idAt = static_cast<int*>(DmAlloc(n * sizeof(int)));
  if (p->of == nullptr || p->idAt == nullptr) {
    DmFree(p->of);
    DmFree(p->idAt);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    p->of[i] = i;
    p->idAt[i] = i;
  }
  return true;
}

void PositionsRelease(Positions* p) {
  DmFree(p->of);
  DmFree(p->idAt);
}

// RemoveAt(list, j) with the positions kept.
void RemoveTracked(RecordArray* list, Positions* p, int j) {
  const int last = list->count - 1;
  const int removed = p->idAt[j];
  RemoveAt(list, j);
  p->of[removed] = -1;
  if (j != last) {
    p->idAt[j] = p->idAt[last];
    p->of[p->idAt[j]] = j;
  }
}

}  // namespace

int MergeChainedSegments(RecordArray* list, int tolerance) {
  // Merging moves only end points, so the start points filed once stay true; each step asks the
  // index for the first partner at the offset k or after, which is the one that the walk over
  // every k would reach.
  const int initial = list->count;
  if (initial < 2) {
    return list->count;
  }
  CellIndex index{};
  Positions positions{};
  int* near = static_cast<int*>(DmAlloc(static_cast<std::size_t>(initial) * sizeof(int)));
  const std::int64_t radius = Radius(tolerance);
  if (near == nullptr || !PositionsInit(&positions, initial)) {
    // Without room for the look-up the pieces stay as traced.
    DmFree(near);
    return list->count;
  }
  if (!IndexStarts(list, initial, radius, &index)) {
    DmFree(near);
    PositionsRelease(&positions);
    return list->count;
  }
  int before = 0;
  do {
    before = list->count;
    for (int i = 0; i < list->count; ++i) {
      int k = 1;
      while (k < list->count) {
        const int count = list->count;
        Segment* a = RecordAt<Segment>(*list, i);
        const int found =
            CellIndexSearch(&index, a->x2, a->y2, a->x2, a->y2, static_cast<double>(radius), near);
        int best = count;
        for (int f = 0; f < found; ++f) {
          const int j = positions.of[near[f]];
          if (j < 0 || j == i) {
            continue;
          }
          const int offset = j > i ? j - i : j - i + count;
          if (offset < k || offset >= best) {
            continue;
          }
          if (SegmentsChain(*a, *RecordAt<Segment>(*list, j), tolerance)) {
            best = offset;
          }
        }
        if (best >= count) {
          break;
        }
        k = best;
        int j = i + k;
        if (j >= count) {
          j -= count;
        }
        const Segment b = *RecordAt<Segment>(*list, j);
        a->x2 = b.x2;
        a->y2 = b.y2;
        const bool mergedWasLast = i == count - 1;
        RemoveTracked(list, &positions, j);
        if (mergedWasLast) {
          // The merged segment now sits at j; the next pass (the count has changed) takes it up
          // from there.
          break;
        }
      }
    }
  } while (list->count != before);
  CellIndexRelease(&index);
  PositionsRelease(&positions);
  DmFree(near);
  return list->count;
}

bool SegmentsJoinable(Segment a, Segment b, int gap) {
  if (GapSquared(a, b) >= static_cast<i64>(gap) * gap) {
    return false;
  }
  const i64 ax = static_cast<i64>(a.x2) - a.x1;
  const i64 ay = static_cast<i64>(a.y2) - a.y1;
  const i64 bx = static_cast<i64>(b.x2) - b.x1;
  const i64 by = static_cast<i64>(b.y2) - b.y1;
  const i64 aheadX = static_cast<i64>(b.x1) - a.x2;
  const i64 aheadY = static_cast<i64>(b.y1) - a.y2;
  if (aheadX * ax + aheadY * ay <= 0) {
    return false;
  }
  if (bx * ax + by * ay <= 0) {
    return false;
  }
  i64 length2 = 0;
  const u64 offset = ChordOffset(a, b, &length2);
  if (!OffsetWithinTwoUnits(offset, length2)) {
    return false;
  }
  const i64 chordX = static_cast<i64>(b.x2) - a.x1;
  const i64 chordY = static_cast<i64>(b.y2) - a.y1;
  return 2 * Abs64(chordX) <= 3 * Abs64(ax + bx) && 2 * Abs64(chordY) <= 3 * Abs64(ay + by);
}

int JoinSegments(RecordArray* list, int gap) {
  const int n = list->count;
  if (n < 2) {
    return list->count;
  }
  CellIndex index{};
  int* near = static_cast<int*>(DmAlloc(static_cast<std::size_t>(n) * sizeof(int)));
  const std::int64_t radius = Radius(gap);
  if (near == nullptr || !IndexStarts(list, n, radius, &index)) {
    // Without room for the look-up no gap is bridged.
    DmFree(near);
    return list->count;
  }
  for (int i = 0; i < n; ++i) {
    // Copies: an append may move the storage.
    const Segment a = *RecordAt<Segment>(*list, i);
    const int found =
        CellIndexSearch(&index, a.x2, a.y2, a.x2, a.y2, static_cast<double>(radius), near);
    int kept = 0;
    for (int f = 0; f < found; ++f) {
      const int j = near[f];
      if (j != i && SegmentsJoinable(a, *RecordAt<Segment>(*list, j), gap)) {
        // Bridges go in the order of the offset from i, wrapping at n.
        near[kept++] = j > i ? j - i : j - i + n;
      }
    }
    std::sort(near, near + kept);
    for (int f = 0; f < kept; ++f) {
      int j = i + near[f];
      if (j >= n) {
        j -= n;
      }
      const Segment b = *RecordAt<Segment>(*list, j);
      const Segment bridge{a.x1, a.y1, b.x2, b.y2};
      RecordArrayAppend(list, &bridge);
    }
  }
  CellIndexRelease(&index);
  DmFree(near);
  return list->count;
}

namespace {

// What comparing a (of the axis list) with b (of the diagonal list) does.
enum class Duplicate { None, RemoveB, RemoveA };

Duplicate CompareCopies(Segment a, const ComponentBox& boundsA, std::int64_t la, Segment b) {
  ComponentBox boundsB{};
  SegmentBounds(b, &boundsB);
  if (!BoundsOverlap(boundsA, boundsB)) {
    return Duplicate::None;
  }
  if (la > LengthSquared(b)) {
    return WithinTwoUnitsOfLine(a, Point{b.x1, b.y1}, Point{b.x2, b.y2}) ? Duplicate::RemoveB
                                                                         : Duplicate::None;
  }
  return WithinTwoUnitsOfLine(b, Point{a.x1, a.y1}, Point{a.x2, a.y2}) ? Duplicate::RemoveA
                                                                       : Duplicate::None;
}

// Grid units. Two copies that one of them removes come within 2 * sqrt(2) of each other: the
// shorter lies within 2 units of the longer's line and their boxes overlap, so over the range
// of x (or of y, for a steep line) that both boxes share the shorter runs within 2 / cos 45
// degrees of the longer. The margin adds room for the rounding of the distances.
constexpr double COPY_MARGIN = 4.0;
constexpr double COPY_CELL = 16.0;
// A search along a segment itself, widened against the rounding of its cells' bounds.
constexpr double SEARCH_SLACK = 0.5;
// Copies shorter than this (squared) are met by every search: the argument above needs a line.
constexpr std::int64_t SHORTEST_FILED = 16;

bool Filed(Segment s) {
  return LengthSquared(s) >= SHORTEST_FILED;
}

}  // namespace

void SuppressCrossDuplicates(RecordArray* listA, RecordArray* listB) {
  // B's segments are filed once under fixed ids; removals only move records, which the
  // positions follow. For each a the scan over B is the search's ids taken in position order,
  // so the copies are compared in the same order as a scan over the whole list.
  const int nB = listB->count;
  if (listA->count == 0 || nB == 0) {
    return;
  }
  CellIndex index{};
  Positions positions{};
  int* near = static_cast<int*>(DmAlloc(static_cast<std::size_t>(nB) * sizeof(int)));
  if (near == nullptr || !PositionsInit(&positions, nB)) {
    DmFree(near);
    return;
  }
  std::int64_t entries = 0;
  for (int j = 0; j < nB; ++j) {
    const Segment b = *RecordAt<Segment>(*listB, j);
    if (Filed(b)) {
      entries += CellIndexEntriesFor(b.x1, b.y1, b.x2, b.y2, COPY_MARGIN, COPY_CELL);
    }
  }
  if (!CellIndexInit(&index, nB, entries, COPY_CELL)) {
    // Without room for the look-up both copies stay.
    DmFree(near);
    PositionsRelease(&positions);
    return;
  }
  for (int j = 0; j < nB; ++j) {
    const Segment b = *RecordAt<Segment>(*listB, j);
    if (Filed(b)) {
      CellIndexAdd(&index, j, b.x1, b.y1, b.x2, b.y2, COPY_MARGIN);
    } else {
      CellIndexAddEverywhere(&index, j);
    }
  }
  int i = 0;
  while (i < listA->count) {
    const Segment a = *RecordAt<Segment>(*listA, i);
    ComponentBox boundsA{};
    SegmentBounds(a, &boundsA);
    const i64 la = LengthSquared(a);
    int found = 0;
    if (Filed(a)) {
      found = CellIndexSearch(&index, a.x1, a.y1, a.x2, a.y2, SEARCH_SLACK, near);
    } else {
      for (int id = 0; id < nB; ++id) {
        near[found++] = id;
      }
    }
    bool removedA = false;
    int from = 0;
    for (;;) {
      // The first position at or after `from` whose comparison does something.
      int first = listB->count;
      Duplicate action = Duplicate::None;
      for (int f = 0; f < found; ++f) {
        const int j = positions.of[near[f]];
        if (j < from || j >= first) {
          continue;
        }
        const Duplicate d = CompareCopies(a, boundsA, la, *RecordAt<Segment>(*listB, j));
        if (d != Duplicate::None) {
          first = j;
          action = d;
        }
      }
      if (action == Duplicate::None) {
        break;
      }
      if (action == Duplicate::RemoveB) {
        RemoveTracked(listB, &positions, first);
        from = first;
        continue;
      }
      RemoveAt(listA, i);
      removedA = true;
      break;
    }
    if (!removedA) {
      ++i;
    }
  }
  CellIndexRelease(&index);
  PositionsRelease(&positions);
  DmFree(near);
}

}  // namespace dm
