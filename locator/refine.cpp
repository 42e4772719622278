// Cleaning of the traced segment lists: pieces of one edge fused, small gaps bridged, and the
// shorter copy of an edge seen in an axis map and a diagonal map removed. Grid coordinates.
#include <cstdint>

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

int MergeChainedSegments(RecordArray* list, int tolerance) {
  int before = 0;
  do {
    before = list->count;
    for (int i = 0; i < list->count; ++i) {
      int k = 1;
      while (k < list->count) {
        int j = i + k;
        if (j >= list->count) {
          j -= list->count;
        }
        Segment* a = RecordAt<Segment>(*list, i);
        const Segment b = *RecordAt<Segment>(*list, j);
        if (!SegmentsChain(*a, b, tolerance)) {
          ++k;
          continue;
        }
        a->x2 = b.x2;
        a->y2 = b.y2;
        const bool mergedWasLast = i == list->count - 1;
        RemoveAt(list, j);
        if (mergedWasLast) {
          // The merged segment now sits at j; the next pass (the count has changed) takes it up
          // from there.
          break;
        }
      }
    }
  } while (list->count != before);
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
  for (int i = 0; i < n; ++i) {
    for (int k = 1; k < n; ++k) {
      int j = i + k;
      if (j >= n) {
        j -= n;
      }
      // Copies: an append may move the storage.
      const Segment a = *RecordAt<Segment>(*list, i);
      const Segment b = *RecordAt<Segment>(*list, j);
      if (SegmentsJoinable(a, b, gap)) {
        const Segment bridge{a.x1, a.y1, b.x2, b.y2};
        RecordArrayAppend(list, &bridge);
      }
    }
  }
  return list->count;
}

void SuppressCrossDuplicates(RecordArray* listA, RecordArray* listB) {
  int i = 0;
  while (i < listA->count) {
    const Segment a = *RecordAt<Segment>(*listA, i);
    ComponentBox boundsA{};
    SegmentBounds(a, &boundsA);
    const i64 la = LengthSquared(a);
    bool removedA = false;
    int j = 0;
    while (j < listB->count) {
      const Segment b = *RecordAt<Segment>(*listB, j);
      ComponentBox boundsB{};
      SegmentBounds(b, &boundsB);
      if (BoundsOverlap(boundsA, boundsB)) {
        if (la > LengthSquared(b)) {
          if (WithinTwoUnitsOfLine(a, Point{b.x1, b.y1}, Point{b.x2, b.y2})) {
            RemoveAt(listB, j);
            continue;
          }
        } else if (WithinTwoUnitsOfLine(b, Point{a.x1, a.y1}, Point{a.x2, a.y2})) {
          RemoveAt(listA, i);
          removedA = true;
          break;
        }
      }
      ++j;
    }
    if (!removedA) {
      ++i;
    }
  }
}

}  // namespace dm
