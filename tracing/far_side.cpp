// Far-side tracing in the marked working map, and re-fitting of the L's arms to its marks.
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "foundation/geometry.h"
#include "foundation/linewalk.h"
#include "tracing/stage.h"

namespace dm {

namespace {

std::int64_t Abs64(std::int64_t v) {
  return v < 0 ? -v : v;
}

// 0x80 in each byte of v that is zero, 0 in every other byte (no carry crosses a byte).
inline std::uint64_t ZeroBytes(std::uint64_t v) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((v & kLow7) + kLow7) | v | kLow7);
}

bool InImage(Point p, int width, int height) {
  return p.x >= 0 && p.x < width && p.y >= 0 && p.y < height;
}

// The candidate's named points: P0 outer and P1 inner end of the first arm, P2 inner and P3
// outer end of the second arm, P4 the corner.
struct LPoints {
  Point p0, p1, p2, p3, p4;
};

LPoints PointsOf(const SymbolCandidate* c) {
  return LPoints{{c->firstArm.x1, c->firstArm.y1},
                 {c->firstArm.x2, c->firstArm.y2},
                 {c->secondArm.x1, c->secondArm.y1},
                 {c->secondArm.x2, c->secondArm.y2},
                 c->corner};
}

// The same L with the arms' roles exchanged, each still ordered outer-to-inner, inner-to-outer.
SymbolCandidate Swapped(const SymbolCandidate* c) {
  SymbolCandidate s = *c;
  s.firstArm = Segment{c->secondArm.x2, c->secondArm.y2, c->secondArm.x1, c->secondArm.y1};
  s.secondArm = Segment{c->firstArm.x2, c->firstArm.y2, c->firstArm.x1, c->firstArm.y1};
  return s;
}

double Residual(LineEq line, Point p) {
  return line.a * p.x + line.b * p.y + line.c;
}

// Buffers for one walk of up to width + height points.
struct WalkBuffers {
  Point* points;
  uint8* values;
  int capacity;
};

bool AllocateWalk(WalkBuffers* w, int width, int height, bool withValues) {
  const std::int64_t capacity = static_cast<std::int64_t>(width) + height;
  w->capacity = capacity > 0 && capacity <= INT_MAX ? static_cast<int>(capacity) : 1;
  w->points =
      static_cast<Point*>(DmAllocZeroed(static_cast<std::size_t>(w->capacity), sizeof(Point)));
  w->values =
      withValues ? static_cast<uint8*>(DmAlloc(static_cast<std::size_t>(w->capacity))) : nullptr;
  return w->points != nullptr && (!withValues || w->values != nullptr);
}

void ReleaseWalk(WalkBuffers* w) {
  DmFree(w->points);
  DmFree(w->values);
  w->points = nullptr;
  w->values = nullptr;
}

// Narrows the indices [*begin, *end) of a run whose coordinate is start + step * i to those at
// which it lies within lo..hi.
void ClipRun(int start, int step, int lo, int hi, int* begin, int* end) {
  if (step == 0) {
    if (start < lo || start > hi) {
      *end = *begin;
    }
    return;
  }
  const std::int64_t first =
      step > 0 ? static_cast<std::int64_t>(lo) - start : static_cast<std::int64_t>(start) - hi;
  const std::int64_t last =
      step > 0 ? static_cast<std::int64_t>(hi) - start : static_cast<std::int64_t>(start) - lo;
  if (first > *begin) {
    *begin = first < *end ? static_cast<int>(first) : *end;
  }
  if (last + 1 < *end) {
    *end = last + 1 > *begin ? static_cast<int>(last + 1) : *begin;
  }
}

// Whether the scan from the image border back to `w` along `direction` can reach a pixel of
// `box`, decided without the chord. The scan is the walk from the chord's exit point, a crossing
// of the line with a border rounded to whole pixels (so within 0.71 pixels of the line), to w
// on the line; each point of a walk lies within half a pixel of the segment between its ends,
// so every point scanned is within 1.21 pixels of the line. A line that misses the box widened
// by 2 pixels on every side passes more than 2 pixels from each pixel of the box: then no
// scanned point is in it. The test needs the line exactly, so it is made only where w and the
// direction are small enough for the line's point ahead of w to be formed without clamping
// and the cross products to stay in 64 bits; elsewhere it answers that the box may be reached.
bool ScanMayReach(Point w, Segment direction, const PixelBox& box) {
  constexpr std::int64_t kLimit = std::int64_t{1} << 29;
  const std::int64_t dx = static_cast<std::int64_t>(direction.x2) - direction.x1;
  const std::int64_t dy = static_cast<std::int64_t>(direction.y2) - direction.y1;
  if (Abs64(dx) > kLimit || Abs64(dy) > kLimit || Abs64(w.x) > kLimit || Abs64(w.y) > kLimit) {
    return true;
  }
  const std::int64_t xs[2] = {static_cast<std::int64_t>(box.x0) - 2,
                              static_cast<std::int64_t>(box.x1) + 2};
  const std::int64_t ys[2] = {static_cast<std::int64_t>(box.y0) - 2,
                              static_cast<std::int64_t>(box.y1) + 2};
  int above = 0;
  int below = 0;
  for (const std::int64_t x : xs) {
    for (const std::int64_t y : ys) {
      const std::int64_t side = dx * (y - w.y) - dy * (x - w.x);
      above += side > 0 ? 1 : 0;
      below += side < 0 ? 1 : 0;
    }
  }
  return above != 4 && below != 4;
}

// Builds `index` for the part of `box` inside the image: one pass over the box's rows, each
// read in memory order and only between its first and last mark.
void BuildMarkIndex(const uint8* map, int width, int height, int stride, uint8 mark,
                    const PixelBox& box, MarkIndex* index) {
  PixelBox clipped{box.x0 > 0 ? box.x0 : 0, box.y0 > 0 ? box.y0 : 0,
                   box.x1 < width - 1 ? box.x1 : width - 1,
                   box.y1 < height - 1 ? box.y1 : height - 1};
  if (stride < width) {
    stride = width;  // as the line walks take it
  }
  index->ready = true;
  index->mark = mark;
  index->box = box;
  if (clipped.x0 > clipped.x1 || clipped.y0 > clipped.y1) {
    return;
  }
  const int n = clipped.x1 - clipped.x0 + 1;
  int* first = index->columnFirst;
  int* last = index->columnLast;
  for (int i = 0; i < n; ++i) {
    first[i] = INT_MAX;
    last[i] = -1;
  }
  for (int y = clipped.y0; y <= clipped.y1; ++y) {
    const uint8* row = map + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                       static_cast<std::size_t>(clipped.x0);
    const int at = y - clipped.y0;
    const auto* hit =
        static_cast<const uint8*>(std::memchr(row, mark, static_cast<std::size_t>(n)));
    if (hit == nullptr) {
      index->rowFirst[at] = INT_MAX;
      index->rowLast[at] = -1;
      continue;
    }
    const int from = static_cast<int>(hit - row);
    int to = n - 1;
    while (row[to] != mark) {
      --to;
    }
    index->rowFirst[at] = clipped.x0 + from;
    index->rowLast[at] = clipped.x0 + to;
    // Marks are a small share of the pixels between the row's first and last: whole words
    // without one are passed at once, and only the marked columns are visited.
    int i = from;
    if constexpr (std::endian::native == std::endian::little) {
      const std::uint64_t marks = 0x0101010101010101ULL * mark;
      for (; i + 8 <= to + 1; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, row + i, sizeof word);
        for (std::uint64_t hits = ZeroBytes(word ^ marks); hits != 0; hits &= hits - 1) {
          const int column = i + std::countr_zero(hits) / 8;
          first[column] = first[column] == INT_MAX ? y : first[column];
          last[column] = y;
        }
      }
    }
    for (; i <= to; ++i) {
      const bool marked = row[i] == mark;
      first[i] = marked && first[i] == INT_MAX ? y : first[i];
      last[i] = marked ? y : last[i];
    }
  }
}

// Whether `index` can stand for the lines inside `marks`, building it first when it was made
// for another box or value or cleared since: only with room for the image's lines.
bool IndexReady(const uint8* map, int width, int height, int stride, uint8 mark,
                const PixelBox* marks, MarkIndex* index) {
  if (marks == nullptr || index == nullptr || index->columns < width || index->rows < height) {
    return false;
  }
  if (!(index->ready && index->mark == mark && index->box.x0 == marks->x0 &&
        index->box.y0 == marks->y0 && index->box.x1 == marks->x1 && index->box.y1 == marks->y1)) {
    BuildMarkIndex(map, width, height, stride, mark, *marks, index);
  }
  return true;
}

// The first mark of a scan from the chord's exit back to `w` when the chord is a whole image
// column or row and the walk runs from that border into the image, read from the index built
// for `box`: true with *found set when there is one, false when there is none. *usable is
// cleared for any other chord, which is then walked. The walk from a border along a column
// visits every row on its way (within the buffer's capacity, which exceeds the image's
// lines), so its first mark inside the box is the column's first mark from that border as
// long as it lies no farther than where the walk ends.
bool IndexedScan(const MarkIndex& index, int width, int height, int capacity, Segment chord,
                 Point w, Point* found, bool* usable) {
  *usable = false;
  const bool column =
      chord.x1 == chord.x2 && chord.x1 == w.x && height >= 2 &&
      ((chord.y1 == 0 && chord.y2 == height - 1) || (chord.y1 == height - 1 && chord.y2 == 0));
  const bool row =
      !column && chord.y1 == chord.y2 && chord.y1 == w.y && width >= 2 &&
      ((chord.x1 == 0 && chord.x2 == width - 1) || (chord.x1 == width - 1 && chord.x2 == 0));
  if (!column && !row) {
    return false;
  }
  // Along the line: where the walk starts (a border), where it would end, and the line's
  // other coordinate.
  const int start = column ? chord.y2 : chord.x2;
  const int target = column ? w.y : w.x;
  const int across = column ? chord.x2 : chord.y2;
  const int last = column ? height - 1 : width - 1;
  const bool forward = start == 0;
  if (forward ? target <= 0 : target >= last) {
    return false;  // the walk leaves the image, or is its one border pixel
  }
  *usable = true;
  const std::int64_t reach = static_cast<std::int64_t>(capacity) - 1;
  const std::int64_t span = forward ? static_cast<std::int64_t>(target) - start
                                    : static_cast<std::int64_t>(start) - target;
  const std::int64_t far =
      forward ? start + (span < reach ? span : reach) : start - (span < reach ? span : reach);
  const PixelBox& box = index.box;
  const int lo = column ? (box.x0 > 0 ? box.x0 : 0) : (box.y0 > 0 ? box.y0 : 0);
  const int hi = column ? (box.x1 < width - 1 ? box.x1 : width - 1)
                        : (box.y1 < height - 1 ? box.y1 : height - 1);
  const int alongLo = column ? (box.y0 > 0 ? box.y0 : 0) : (box.x0 > 0 ? box.x0 : 0);
  const int alongHi = column ? (box.y1 < height - 1 ? box.y1 : height - 1)
                             : (box.x1 < width - 1 ? box.x1 : width - 1);
  if (lo > hi || alongLo > alongHi || across < lo || across > hi) {
    return false;
  }
  const int at = across - lo;
  const int* firsts = column ? index.columnFirst : index.rowFirst;
  const int* lasts = column ? index.columnLast : index.rowLast;
  const int hit = forward ? firsts[at] : lasts[at];
  if (hit == INT_MAX || hit < 0 || (forward ? hit > far : hit < far)) {
    return false;
  }
  *found = column ? Point{across, hit} : Point{hit, across};
  return true;
}

}  // namespace

bool AllocateMarkIndex(MarkIndex* index, int width, int height) {
  const int columns = width > 0 ? width : 1;
  const int rows = height > 0 ? height : 1;
  *index = MarkIndex{};
  const auto bytes = [](int n) { return static_cast<std::size_t>(n) * sizeof(int); };
  index->columnFirst = static_cast<int*>(DmAlloc(bytes(columns)));
  index->columnLast = static_cast<int*>(DmAlloc(bytes(columns)));
  index->rowFirst = static_cast<int*>(DmAlloc(bytes(rows)));
  index->rowLast = static_cast<int*>(DmAlloc(bytes(rows)));
  if (index->columnFirst == nullptr || index->columnLast == nullptr || index->rowFirst == nullptr ||
      index->rowLast == nullptr) {
    ReleaseMarkIndex(index);
    return false;
  }
  index->columns = columns;
  index->rows = rows;
  return true;
}

void ReleaseMarkIndex(MarkIndex* index) {
  DmFree(index->columnFirst);
  DmFree(index->columnLast);
  DmFree(index->rowFirst);
  DmFree(index->rowLast);
  *index = MarkIndex{};
}

int ScanSpan(int width, int height, Point from, Point to, Point through, Segment* out) {
  const std::int64_t dx = Abs64(static_cast<std::int64_t>(to.x) - from.x);
  const std::int64_t dy = Abs64(static_cast<std::int64_t>(to.y) - from.y);
  if (dx < dy) {
    const int x = through.x;
    *out = from.y <= to.y ? Segment{x, 0, x, height - 1} : Segment{x, height - 1, x, 0};
    return height;
  }
  int y = through.y;
  y = y < 0 ? 0 : (y > height - 1 ? height - 1 : y);
  *out = from.x <= to.x ? Segment{0, y, width - 1, y} : Segment{width - 1, y, 0, y};
  return width;
}

int FitBorderLine(RecordArray* list, LineEq* line, Point corner, int xOnY) {
  int n = list->count;
  if (n < 2) {
    return ERR_TOO_FEW_POINTS;
  }
  auto* points = static_cast<Point*>(list->data);
  FitLine(points, n, xOnY, line);
  const int total = n;
  for (int round = 0; round < total; ++round) {
    int worst = 0;
    double worstResidual = -1.0;
    for (int i = 0; i < n; ++i) {
      const double r = Residual(*line, points[i]);
      const double magnitude = r < 0 ? -r : r;
      if (magnitude > worstResidual) {
        worstResidual = magnitude;
        worst = i;
      }
    }
    const double r = Residual(*line, points[worst]);
    const double d2 = r * r / (line->a * line->a + line->b * line->b);
    const double side = r * Residual(*line, corner);
    // Inside the symbol by more than 2 pixels, or more than 10 pixels off on either side.
    if (!((side > 0.0 && d2 > 4.0) || d2 > 100.0)) {
      break;
    }
    points[worst] = points[n - 1];
    --n;
    list->count = n;
    if (n < 2 || n < total / 2) {
      return ERR_TOO_FEW_POINTS;
    }
    FitLine(points, n, xOnY, line);
  }
  return OK;
}

int TraceFarSide(const uint8* map, int width, int height, int stride, uint8 mark,
                 const SymbolCandidate* candidate, Segment* out, const PixelBox* marks,
                 MarkIndex* index) {
  RecordArray list;
  if (!RecordArrayInit(&list, static_cast<int>(sizeof(Point)))) {
    RecordArrayRelease(&list);
    return ERR_NO_MEMORY;
  }
  if (width < 1 || height < 1) {
    RecordArrayRelease(&list);
    return ERR_TOO_FEW_POINTS;
  }
  if (stride < width) {
    stride = width;
  }
  const LPoints p = PointsOf(candidate);
  const bool firstVertical = Abs64(static_cast<std::int64_t>(p.p4.x) - p.p0.x) <
                             Abs64(static_cast<std::int64_t>(p.p4.y) - p.p0.y);
  const std::int64_t bx = Abs64(static_cast<std::int64_t>(p.p3.x) - p.p4.x);
  const std::int64_t by = Abs64(static_cast<std::int64_t>(p.p3.y) - p.p4.y);
  const int xOnY = bx < by ? 1 : 0;
  // Each step moves along the second arm's major axis, and a scan resets only the other
  // coordinate, so an L leaves the image within width + height steps. Arms that share a major
  // axis (no L, but a re-fitted pair can come out so) would let a scan undo every step: the
  // bound keeps such a trace, and its point list, from running on to a far corner.
  std::int64_t steps = (xOnY ? by : bx) + 1;
  const std::int64_t bound = static_cast<std::int64_t>(width) + height;
  if (steps > bound) {
    steps = bound;
  }
  const int dirB = (xOnY ? p.p4.y <= p.p3.y : p.p4.x <= p.p3.x) ? 1 : -1;
  const Segment second{p.p4.x, p.p4.y, p.p3.x, p.p3.y};
  // The spans read the index, as long as it has room for the image's lines.
  const bool indexed = IndexReady(map, width, height, stride, mark, marks, index);
  // The columns and rows of the image inside the box, as the index holds them.
  const int boxX0 = indexed && marks->x0 > 0 ? marks->x0 : 0;
  const int boxX1 = indexed && marks->x1 < width - 1 ? marks->x1 : width - 1;
  const int boxY0 = indexed && marks->y0 > 0 ? marks->y0 : 0;
  const int boxY1 = indexed && marks->y1 < height - 1 ? marks->y1 : height - 1;

  Point current = p.p0;
  for (std::int64_t step = 0; step < steps; ++step) {
    Segment span;
    const int length = ScanSpan(width, height, p.p0, p.p4, current, &span);
    // The span runs along one image row or column from border to border.
    const int sx = span.x2 > span.x1 ? 1 : (span.x2 < span.x1 ? -1 : 0);
    const int sy = span.y2 > span.y1 ? 1 : (span.y2 < span.y1 ? -1 : 0);
    const bool spanInside = firstVertical ? (span.x1 >= 0 && span.x1 < width) : true;
    if (spanInside && indexed) {
      // The span is the column x = span.x1, or the row y = span.y1, within the image: its first
      // mark inside the box, from the span's start, is the line's first or last one there.
      if (boxX0 <= boxX1 && boxY0 <= boxY1) {
        if (firstVertical && span.x1 >= boxX0 && span.x1 <= boxX1) {
          const int at = span.x1 - boxX0;
          const int y = sy >= 0 ? index->columnFirst[at] : index->columnLast[at];
          if (y != INT_MAX && y >= 0) {
            current.y = y;
            RecordArrayAppend(&list, &current);
          }
        } else if (!firstVertical && span.y1 >= boxY0 && span.y1 <= boxY1) {
          const int at = span.y1 - boxY0;
          const int x = sx >= 0 ? index->rowFirst[at] : index->rowLast[at];
          if (x != INT_MAX && x >= 0) {
            current.x = x;
            RecordArrayAppend(&list, &current);
          }
        }
      }
    } else if (spanInside) {
      // No pixel before or after the part of the span inside `marks` can stop the scan.
      int begin = 0;
      int end = length;
      if (marks != nullptr) {
        ClipRun(span.x1, sx, marks->x0, marks->x1, &begin, &end);
        ClipRun(span.y1, sy, marks->y0, marks->y1, &begin, &end);
      }
      for (int i = begin; i < end; ++i) {
        const int x = span.x1 + sx * i;
        const int y = span.y1 + sy * i;
        if (map[static_cast<std::size_t>(y) * stride + x] == mark) {
          if (firstVertical) {
            current.y = y;
          } else {
            current.x = x;
          }
          RecordArrayAppend(&list, &current);
          break;
        }
      }
    }
    Segment parallel;
    ParallelSegment(second, current, &parallel);
    LineEq line;
    LineThroughPoints(parallel.x1, parallel.y1, parallel.x2, parallel.y2, &line);
    if (xOnY) {
      current.y += dirB;
      current.x = LineXAtY(line, current.y);
    } else {
      current.x += dirB;
      current.y = LineYAtX(line, current.x);
    }
    if (!InImage(current, width, height)) {
      break;
    }
  }

  LineEq line;
  const int status = FitBorderLine(&list, &line, p.p4, xOnY);
  RecordArrayRelease(&list);
  if (status != OK) {
    return status;
  }
  if (xOnY) {
    *out = Segment{LineXAtY(line, 0), 0, LineXAtY(line, height - 1), height - 1};
  } else {
    *out = Segment{0, LineYAtX(line, 0), width - 1, LineYAtX(line, width - 1)};
  }
  return OK;
}

int ImageChord(Segment line, Segment* out, int width, int height) {
  const int w1 = width - 1;
  const int h1 = height - 1;
  const Segment borders[4] = {{0, 0, w1, 0}, {w1, 0, w1, h1}, {w1, h1, 0, h1}, {0, h1, 0, 0}};
  Point kept[4];
  int count = 0;
  for (const Segment& border : borders) {
    Point x;
    if (IntersectLines(line, border, &x) == OK && InImage(x, width, height)) {
      kept[count++] = x;
    }
  }
  if (count < 2) {
    return ERR_NOT_FOUND;
  }
  const Point p = kept[0];
  Point q = kept[1];
  if (count > 2 && q.x == p.x && q.y == p.y) {
    q = kept[2];  // the line passes through an image corner
  }
  const std::int64_t dx = static_cast<std::int64_t>(line.x2) - line.x1;
  const std::int64_t dy = static_cast<std::int64_t>(line.y2) - line.y1;
  const std::int64_t along =
      dx * (static_cast<std::int64_t>(q.x) - p.x) + dy * (static_cast<std::int64_t>(q.y) - p.y);
  *out = along < 0 ? Segment{q.x, q.y, p.x, p.y} : Segment{p.x, p.y, q.x, q.y};
  return OK;
}

int LineToSegment(LineEq line, int span, Segment* out) {
  if (out == nullptr) {
    return ERR_BAD_ARG;
  }
  if (span <= 0) {
    span = 100;
  }
  if (line.b == 0.0) {
    const int x = RoundHalfAway(-line.c);
    *out = Segment{x, 0, x, span};
  } else if (line.a >= 1.0 || line.a <= -1.0) {
    *out = Segment{LineXAtY(line, 0), 0, LineXAtY(line, span), span};
  } else {
    *out = Segment{0, LineYAtX(line, 0), span, LineYAtX(line, span)};
  }
  return OK;
}

int ScanToLine(const uint8* map, int width, int height, int stride, uint8 mark, bool filter,
               Segment walk, Segment direction, Segment* out, Segment* firstScan, Segment* lastScan,
               const PixelBox* marks, MarkIndex* index) {
  WalkBuffers walkPoints{nullptr, nullptr, 0};
  WalkBuffers scan{nullptr, nullptr, 0};
  RecordArray found{nullptr, 0, 0, 0};
  const bool ready = AllocateWalk(&walkPoints, width, height, false) &&
                     AllocateWalk(&scan, width, height, true) &&
                     RecordArrayInit(&found, static_cast<int>(sizeof(Point)));
  if (!ready) {
    ReleaseWalk(&walkPoints);
    ReleaseWalk(&scan);
    RecordArrayRelease(&found);
    return ERR_NO_MEMORY;
  }
  const int n =
      WalkLine(walk.x1, walk.y1, walk.x2, walk.y2, walkPoints.points, 0, walkPoints.capacity);
  // Points outside the image read as 0, so with a mark of 0 they could stop a scan wherever the
  // box says.
  const bool boxed = marks != nullptr && mark != 0;
  const bool noMarks = boxed && (marks->x0 > marks->x1 || marks->y0 > marks->y1);
  // Scans along an image column or row read the index instead (built for the same box).
  const bool axial = (direction.x1 == direction.x2) != (direction.y1 == direction.y2);
  const bool indexed =
      boxed && !noMarks && axial && IndexReady(map, width, height, stride, mark, marks, index);
  for (int i = 0; i < n && !noMarks; ++i) {
    const Point w = walkPoints.points[i];
    // A scan that cannot reach the box finds nothing, and its chord is kept only for a find.
    if (boxed && !ScanMayReach(w, direction, *marks)) {
      continue;
    }
    Segment parallel;
    ParallelSegment(direction, w, &parallel);
    Segment chord;
    if (ImageChord(parallel, &chord, width, height) != OK) {
      continue;
    }
    if (indexed) {
      bool usable = false;
      Point hit{};
      const bool any = IndexedScan(*index, width, height, scan.capacity, chord, w, &hit, &usable);
      if (usable) {
        if (any) {
          if (found.count == 0 && firstScan != nullptr) {
            *firstScan = chord;
          }
          RecordArrayAppend(&found, &hit);
          if (lastScan != nullptr) {
            *lastScan = chord;
          }
        }
        continue;
      }
    }
    // From where the line leaves the image back towards the walk.
    int m = 0;
    if (boxed) {
      int first = 0;
      m = SampleLineWithPointsInBox(map, width, height, stride, chord.x2, chord.y2, w.x, w.y,
                                    *marks, scan.points, scan.values, scan.capacity, 0, &first);
    } else {
      m = SampleLineWithPoints(map, width, height, stride, chord.x2, chord.y2, w.x, w.y,
                               scan.points, scan.values, 0, scan.capacity, 0);
    }
    const auto* hit =
        m > 0
            ? static_cast<const uint8*>(std::memchr(scan.values, mark, static_cast<std::size_t>(m)))
            : nullptr;
    if (hit != nullptr) {
      if (found.count == 0 && firstScan != nullptr) {
        *firstScan = chord;
      }
      RecordArrayAppend(&found, &scan.points[hit - scan.values]);
      if (lastScan != nullptr) {
        *lastScan = chord;
      }
    }
  }
  ReleaseWalk(&walkPoints);
  ReleaseWalk(&scan);

  auto* points = static_cast<Point*>(found.data);
  int kept = found.count;
  if (filter && kept > 0) {
    // Keep the points farther from the walk than the mean: the outer edge, not inner edges.
    const bool degenerate = walk.x1 == walk.x2 && walk.y1 == walk.y2;
    double sum = 0.0;
    for (int j = 0; j < found.count; ++j) {
      sum += degenerate ? 0.0 : PointLineDistanceSquared(walk, points[j]);
    }
    const double mean = sum / found.count;
    kept = 0;
    for (int j = 0; j < found.count; ++j) {
      const double d = degenerate ? 0.0 : PointLineDistanceSquared(walk, points[j]);
      if (d > mean) {
        points[kept++] = points[j];
      }
    }
  }
  LineEq line;
  const int status = kept > 0 ? FitLineBest(points, kept, &line) : ERR_NOT_FOUND;
  RecordArrayRelease(&found);
  if (status != OK) {
    return ERR_NOT_FOUND;
  }
  LineToSegment(line, 1000, out);
  return OK;
}

int TraceFarSideByScans(const uint8* map, int width, int height, int stride, uint8 mark,
                        const SymbolCandidate* candidate, Segment* out, const PixelBox* marks,
                        MarkIndex* index) {
  const LPoints p = PointsOf(candidate);
  Segment walk;
  ParallelSegment(Segment{p.p4.x, p.p4.y, p.p3.x, p.p3.y}, p.p0, &walk);
  const Segment direction{p.p1.x, p.p1.y, p.p0.x, p.p0.y};
  return ScanToLine(map, width, height, stride, mark, true, walk, direction, out, nullptr, nullptr,
                    marks, index);
}

int FitOppositeSides(const uint8* map, int width, int height, int stride, uint8 mark,
                     const SymbolCandidate* candidate, Segment right[], Segment top[], int capacity,
                     int* count, const PixelBox* marks, MarkIndex* index) {
  if (capacity <= 0) {
    return ERR_BAD_ARG;
  }
  *count = 0;
  const SymbolCandidate swapped = Swapped(candidate);
  Segment t;
  Segment r;
  if (TraceFarSide(map, width, height, stride, mark, candidate, &t, marks, index) == OK &&
      TraceFarSide(map, width, height, stride, mark, &swapped, &r, marks, index) == OK) {
    right[*count] = r;
    top[*count] = t;
    ++*count;
  }
  if (*count == capacity) {
    return OK;
  }
  if (TraceFarSideByScans(map, width, height, stride, mark, candidate, &t, marks, index) == OK &&
      TraceFarSideByScans(map, width, height, stride, mark, &swapped, &r, marks, index) == OK) {
    right[*count] = r;
    top[*count] = t;
    ++*count;
  }
  return OK;
}

int RefineArm(Segment* arm, Segment other, const uint8* map, int width, int height, int stride,
              const PixelBox* marks, MarkIndex* index) {
  Segment chord;
  if (ImageChord(*arm, &chord, width, height) != OK) {
    chord = *arm;
  }
  const Segment walk{arm->x1, arm->y1, chord.x2, chord.y2};
  const Segment direction{other.x2, other.y2, other.x1, other.y1};
  Segment r;
  Segment firstScan;
  Segment lastScan;
  if (ScanToLine(map, width, height, stride, MARK_VALUE, false, walk, direction, &r, &firstScan,
                 &lastScan, marks, index) != OK) {
    return ERR_NOT_FOUND;
  }
  const std::int64_t dot =
      (static_cast<std::int64_t>(r.x2) - r.x1) * (static_cast<std::int64_t>(arm->x2) - arm->x1) +
      (static_cast<std::int64_t>(r.y2) - r.y1) * (static_cast<std::int64_t>(arm->y2) - arm->y1);
  if (dot < 0) {
    r = Segment{r.x2, r.y2, r.x1, r.y1};
  }
  Point x{-1, -1};
  if (IntersectLines(lastScan, r, &x) != OK) {
    x = Point{-1, -1};
  }
  if (!InImage(x, width, height)) {
    Segment through;
    ParallelSegment(other, Point{arm->x2, arm->y2}, &through);
    if (IntersectLines(through, r, &x) != OK || !InImage(x, width, height)) {
      return ERR_NOT_FOUND;
    }
  }
  *arm = Segment{r.x1, r.y1, x.x, x.y};
  return OK;
}

}  // namespace dm
