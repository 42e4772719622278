// Straight directed segments traced from the direction maps, on the half-resolution grid.
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/alloc.h"
#include "locator/locator_internal.h"

namespace dm {

namespace {

inline void Widen(ComponentBox* box, int x, int y) {
  if (x < box->minX) {
    box->minX = x;
  }
  if (y < box->minY) {
    box->minY = y;
  }
  if (x > box->maxX) {
    box->maxX = x;
  }
  if (y > box->maxY) {
    box->maxY = y;
  }
}

inline uint8& Cell(uint8* map, int rowStep, int x, int y) {
  return map[static_cast<std::size_t>(y) * static_cast<std::size_t>(rowStep) +
             static_cast<std::size_t>(x)];
}

// A map of whole-byte samples: a sample is fillable when it is neither newValue nor boundary,
// and a fill writes newValue.
struct ByteCells {
  uint8* map;
  int rowStep;
  uint8 newValue;
  uint8 boundary;
  bool Fillable(int x, int y) const {
    const uint8 value = Cell(map, rowStep, x, y);
    return value != newValue && value != boundary;
  }
  bool Open(int x, int y) const { return Cell(map, rowStep, x, y) != boundary; }
  void Set(int x, int y) const { Cell(map, rowStep, x, y) = newValue; }
};

// One bit of the direction maps: a sample is fillable while its bit is set, and a fill clears
// it. This is ByteCells with newValue and boundary 0, read through the mask.
struct BitCells {
  uint8* map;
  int rowStep;
  uint8 mask;
  bool Fillable(int x, int y) const { return (Cell(map, rowStep, x, y) & mask) != 0; }
  bool Open(int x, int y) const { return Fillable(x, y); }
  void Set(int x, int y) const {
    uint8& cell = Cell(map, rowStep, x, y);
    cell = static_cast<uint8>(cell & ~mask);
  }
};

// Fills one sample: writes the new value, widens the box and records the point.
template <typename Cells>
inline void Take(const Cells& cells, int x, int y, RecordArray* points, ComponentBox* box,
                 int* count) {
  cells.Set(x, y);
  Widen(box, x, y);
  const Point p{x, y};
  RecordArrayAppendOf(points, p);
  ++*count;
}

// Pushes the rightmost sample of every run of fillable samples of row y within [left, right].
// Inlined: it runs twice for every run a fill takes, mostly over a few samples.
template <typename Cells>
[[gnu::always_inline]] inline bool PushRuns(RecordStack* stack, const Cells& cells, int left,
                                            int right, int y) {
  bool inRun = false;
  for (int x = left; x <= right; ++x) {
    if (cells.Fillable(x, y)) {
      inRun = true;
      if (x == right) {
        const Point p{x, y};
        if (!RecordStackPushOf(stack, p)) {
          return false;
        }
      }
    } else if (inRun) {
      inRun = false;
      const Point p{x - 1, y};
      if (!RecordStackPushOf(stack, p)) {
        return false;
      }
    }
  }
  return true;
}

inline int ClampToGrid(int v) {
  if (v > GRID_COORDINATE_LIMIT) {
    return GRID_COORDINATE_LIMIT;
  }
  if (v < -GRID_COORDINATE_LIMIT) {
    return -GRID_COORDINATE_LIMIT;
  }
  return v;
}

inline int SaturateToInt(std::int64_t v) {
  if (v > INT_MAX) {
    return INT_MAX;
  }
  if (v < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(v);
}

// The straightness test: every collected sample within k grid units of the segment's line,
// k = n / 20 capped at 3. The distance times the length is exact in 64 bits (grid coordinates
// stay below 2^28); the final squared comparison is in floating point.
bool IsStraight(const Point* points, int n, Segment s) {
  const std::int64_t dxs = static_cast<std::int64_t>(s.x2) - s.x1;
  const std::int64_t dys = static_cast<std::int64_t>(s.y2) - s.y1;
  const std::int64_t offset =
      static_cast<std::int64_t>(s.y1) * s.x2 - static_cast<std::int64_t>(s.y2) * s.x1;
  std::int64_t worst = 0;
  for (int i = 0; i < n; ++i) {
    std::int64_t d = dys * points[i].x - dxs * points[i].y + offset;
    if (d < 0) {
      d = -d;
    }
    if (d > worst) {
      worst = d;
    }
  }
  int k = n / 20;
  if (k > 3) {
    k = 3;
  }
  const double length2 = static_cast<double>(dxs) * static_cast<double>(dxs) +
                         static_cast<double>(dys) * static_cast<double>(dys);
  const double m = static_cast<double>(worst);
  return static_cast<double>(k) * k * length2 >= m * m;
}

// Traces one component, already collected in `points`, into a directed segment.
template <typename Gradients>
bool ComponentSegment(const Point* points, int n, const ComponentBox& box,
                      const Gradients& gradients, Segment* out) {
  std::int64_t sumX = 0;
  std::int64_t sumY = 0;
  for (int i = 0; i < n; ++i) {
    int x = 0;
    int y = 0;
    gradients(points[i].x, points[i].y, &x, &y);
    sumX += x;
    sumY += y;
  }
  const int octant = GradientOctant(sumX, sumY);
  const int dx = box.maxX - box.minX;
  const int dy = box.maxY - box.minY;
  LineEq line{};
  Segment s{};
  if (dx > dy) {
    if (FitLine(points, n, 0, &line) != OK) {
      return false;
    }
    // Dark side below or level: run towards smaller x; above: towards larger x.
    if (octant >= 5) {
      s.x1 = box.minX;
      s.x2 = box.maxX;
    } else {
      s.x1 = box.maxX;
      s.x2 = box.minX;
    }
    s.y1 = LineYAtX(line, s.x1);
    s.y2 = LineYAtX(line, s.x2);
  } else {
    if (FitLine(points, n, 1, &line) != OK) {
      return false;
    }
    // Dark side to the left: run upwards; otherwise downwards.
    if (octant >= 4 && octant <= 6) {
      s.y1 = box.maxY;
      s.y2 = box.minY;
    } else {
      s.y1 = box.minY;
      s.y2 = box.maxY;
    }
    s.x1 = LineXAtY(line, s.y1);
    s.x2 = LineXAtY(line, s.y2);
  }
  s.x1 = ClampToGrid(s.x1);
  s.y1 = ClampToGrid(s.y1);
  s.x2 = ClampToGrid(s.x2);
  s.y2 = ClampToGrid(s.y2);
  if (!IsStraight(points, n, s)) {
    return false;
  }
  *out = s;
  return true;
}

}  // namespace

int GradientOctant(std::int64_t X, std::int64_t Y) {
  if (Y >= 0) {
    if (X >= 0) {
      return Y <= X ? 1 : 2;
    }
    return Y > -X ? 3 : 4;
  }
  if (X < 0) {
    return X <= Y ? 5 : 6;
  }
  return Y < -X ? 7 : 8;
}

namespace {

// The fill of one component into the caller's stack, which it leaves empty or, after a failed
// push, holding stale seeds that the next fill drops. `cells` comes by value so that its fields
// stay in registers while the fill writes the map.
template <typename Cells>
int FillCells(const Cells cells, RecordStack* stack, int gridWidth, int gridHeight, int x, int y,
              RecordArray* points, ComponentBox* box) {
  stack->top = -1;
  const Point seed{x, y};
  if (!RecordStackPushOf(stack, seed)) {
    return ERR_NO_MEMORY;
  }
  *box = ComponentBox{gridWidth, gridHeight, 0, 0};
  int count = 0;
  Point p{};
  while (RecordStackPopOf(stack, &p)) {
    // A sample pushed twice is taken twice; the repeats are part of the component's samples.
    Take(cells, p.x, p.y, points, box, &count);
    int right = p.x + 1;
    while (right < gridWidth && cells.Open(right, p.y)) {
      Take(cells, right, p.y, points, box, &count);
      ++right;
    }
    if (right >= gridWidth) {
      right = gridWidth - 1;
    }
    int left = p.x - 1;
    while (left >= 0 && cells.Open(left, p.y)) {
      Take(cells, left, p.y, points, box, &count);
      --left;
    }
    if (left < 0) {
      left = 0;
    }
    // [left, right] reaches one sample beyond the run on each side, which takes in the diagonal
    // neighbours.
    if (p.y + 1 < gridHeight && !PushRuns(stack, cells, left, right, p.y + 1)) {
      return ERR_NO_MEMORY;
    }
    if (p.y >= 1 && !PushRuns(stack, cells, left, right, p.y - 1)) {
      return ERR_NO_MEMORY;
    }
  }
  return count;
}

}  // namespace

int FillComponent(uint8* map, int gridWidth, int gridHeight, int rowStep, int x, int y,
                  uint8 newValue, uint8 boundary, RecordArray* points, ComponentBox* box) {
  RecordStack stack;
  if (!RecordStackInit(&stack, static_cast<int>(sizeof(Point)))) {
    RecordStackRelease(&stack);
    return ERR_NO_MEMORY;
  }
  const int count = FillCells(ByteCells{map, rowStep, newValue, boundary}, &stack, gridWidth,
                              gridHeight, x, y, points, box);
  RecordStackRelease(&stack);
  return count;
}

int NextMarked(const uint8* row, uint8 mask, int x, int end) {
  const std::uint64_t lanes = 0x0101010101010101ull * mask;
  while (x <= end - 8) {
    std::uint64_t word;
    std::memcpy(&word, row + x, sizeof word);
    word &= lanes;
    if (word != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return x + std::countr_zero(word) / 8;  // the lowest byte is the first in memory
      }
      break;
    }
    x += 8;
  }
  while (x < end && (row[x] & mask) == 0) {
    ++x;
  }
  return x;
}

int NextNonZero(const uint8* row, int x, int end) {
  return NextMarked(row, 0xFF, x, end);
}

namespace {

// What the tracing keeps while it scans: the samples of the current component and the fill's
// stack, both reused from one component to the next.
struct TraceScratch {
  RecordArray points;
  RecordStack stack;
};

bool TraceScratchInit(TraceScratch* scratch) {
  const bool points = RecordArrayInit(&scratch->points, static_cast<int>(sizeof(Point)));
  const bool stack = RecordStackInit(&scratch->stack, static_cast<int>(sizeof(Point)));
  return points && stack;
}

void TraceScratchRelease(TraceScratch* scratch) {
  RecordArrayRelease(&scratch->points);
  RecordStackRelease(&scratch->stack);
}

// Fills the component at (x, y) and appends its segment, if it makes one, to `list`.
template <typename Cells, typename Gradients>
void TraceComponent(const Cells& cells, TraceScratch* scratch, int gridWidth, int gridHeight, int x,
                    int y, const Gradients& gradients, int minExtent, RecordArray* list) {
  RecordArrayClear(&scratch->points);
  ComponentBox box{};
  const int filled =
      FillCells(cells, &scratch->stack, gridWidth, gridHeight, x, y, &scratch->points, &box);
  // Samples whose record found no room are not in the list; the rest still tell the line.
  const int n = scratch->points.count;
  if (filled <= 0 || n <= 0) {
    return;
  }
  if (box.maxX - box.minX < minExtent && box.maxY - box.minY < minExtent) {
    return;
  }
  Segment s{};
  if (ComponentSegment(RecordAt<Point>(scratch->points, 0), n, box, gradients, &s)) {
    RecordArrayAppend(list, &s);
  }
}

// The clean-up of one traced list: chained pieces merged, gaps bridged, short ones dropped.
int RefineTraced(int mergeTolerance, int joinGap, int minLength, RecordArray* list) {
  MergeChainedSegments(list, mergeTolerance);
  JoinSegments(list, joinGap);

  const std::int64_t shortest = static_cast<std::int64_t>(minLength) * minLength;
  int i = 0;
  while (i < list->count) {
    const Segment s = *RecordAt<Segment>(*list, i);
    if (DistanceSquared64(Point{s.x1, s.y1}, Point{s.x2, s.y2}) < shortest) {
      *RecordAt<Segment>(*list, i) = *RecordAt<Segment>(*list, list->count - 1);
      --list->count;
    } else {
      ++i;
    }
  }
  return list->count;
}

template <typename Cells, typename Gradients>
int TraceCells(const Cells& cells, uint8 mask, int gridWidth, int gridHeight,
               const Gradients& gradients, int minExtent, int mergeTolerance, int joinGap,
               int minLength, RecordArray* list) {
  TraceScratch scratch;
  if (!TraceScratchInit(&scratch)) {
    TraceScratchRelease(&scratch);
    return ERR_NO_MEMORY;
  }
  for (int y = 0; y < gridHeight; ++y) {
    // Each fill may erase samples further along this row, so the scan reads the row afresh.
    const uint8* row = &Cell(cells.map, cells.rowStep, 0, y);
    for (int x = NextMarked(row, mask, 0, gridWidth); x < gridWidth;
         x = NextMarked(row, mask, x + 1, gridWidth)) {
      TraceComponent(cells, &scratch, gridWidth, gridHeight, x, y, gradients, minExtent, list);
    }
  }
  TraceScratchRelease(&scratch);
  return RefineTraced(mergeTolerance, joinGap, minLength, list);
}

// TraceDirectionSegments for all four bits in one scan of the maps. A fill on bit k changes
// only bit k, so each list meets its components in the order a scan of its own bit would, and
// comes out the same.
void TraceAllDirections(uint8* directions, int gridWidth, int gridHeight, const uint8* pixels,
                        int width, int height, int stride, int minExtent, int mergeTolerance,
                        int joinGap, int minLength, RecordArray* const lists[4]) {
  const auto gradients = [pixels, width, height, stride](int x, int y, int* sx, int* sy) {
    GridGradient(pixels, width, height, stride, x, y, sx, sy);
  };
  TraceScratch scratch;
  if (TraceScratchInit(&scratch)) {
    for (int y = 0; y < gridHeight; ++y) {
      const uint8* row = directions + static_cast<std::size_t>(y) * gridWidth;
      for (int x = NextMarked(row, 0x0F, 0, gridWidth); x < gridWidth;
           x = NextMarked(row, 0x0F, x + 1, gridWidth)) {
        // A fill on one bit leaves the others, so the bits read here are still the ones to
        // trace, in the order of k.
        for (unsigned bits = row[x] & 0x0Fu; bits != 0; bits &= bits - 1) {
          const int k = std::countr_zero(bits);
          const auto mask = static_cast<uint8>(1u << k);
          TraceComponent(BitCells{directions, gridWidth, mask}, &scratch, gridWidth, gridHeight, x,
                         y, gradients, minExtent, lists[k]);
        }
      }
    }
  }
  TraceScratchRelease(&scratch);
  for (int k = 0; k < 4; ++k) {
    RefineTraced(mergeTolerance, joinGap, minLength, lists[k]);
  }
}

}  // namespace

int TraceSegments(uint8* map, int gridWidth, int gridHeight, int rowStep, const std::int16_t* gx,
                  const std::int16_t* gy, int minExtent, int mergeTolerance, int joinGap,
                  int minLength, RecordArray* list) {
  const auto gradients = [gx, gy, rowStep](int x, int y, int* sx, int* sy) {
    const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(rowStep) +
                           static_cast<std::size_t>(x);
    *sx = gx[at];
    *sy = gy[at];
  };
  return TraceCells(ByteCells{map, rowStep, 0, 0}, 0xFF, gridWidth, gridHeight, gradients,
                    minExtent, mergeTolerance, joinGap, minLength, list);
}

int TraceDirectionSegments(uint8* directions, uint8 mask, int gridWidth, int gridHeight,
                           const uint8* pixels, int width, int height, int stride, int minExtent,
                           int mergeTolerance, int joinGap, int minLength, RecordArray* list) {
  const auto gradients = [pixels, width, height, stride](int x, int y, int* sx, int* sy) {
    GridGradient(pixels, width, height, stride, x, y, sx, sy);
  };
  return TraceCells(BitCells{directions, gridWidth, mask}, mask, gridWidth, gridHeight, gradients,
                    minExtent, mergeTolerance, joinGap, minLength, list);
}

void ScaleSegments(RecordArray* list) {
  for (int i = 0; i < list->count; ++i) {
    Segment* s = RecordAt<Segment>(*list, i);
    s->x1 = SaturateToInt(2 * static_cast<std::int64_t>(s->x1));
    s->y1 = SaturateToInt(2 * static_cast<std::int64_t>(s->y1));
    s->x2 = SaturateToInt(2 * static_cast<std::int64_t>(s->x2));
    s->y2 = SaturateToInt(2 * static_cast<std::int64_t>(s->y2));
  }
}

int ExtractEdgeSegments(const uint8* pixels, int width, int height, int stride, uint8* edgeMap,
                        int floor, int minExtent, int mergeTolerance, int joinGap, int minLength,
                        RecordArray* list0, RecordArray* list1, RecordArray* list2,
                        RecordArray* list3) {
  if (pixels == nullptr || width < 0 || height < 0 || list0 == nullptr || list1 == nullptr ||
      list2 == nullptr || list3 == nullptr) {
    return ERR_BAD_ARG;
  }
  if (stride < width) {
    stride = width;
  }
  const int hw = width / 2;
  const int hh = height / 2;
  const std::size_t cells = static_cast<std::size_t>(hw) * static_cast<std::size_t>(hh);
  auto* directions = static_cast<uint8*>(DmAlloc(cells));
  if (directions == nullptr || edgeMap == nullptr) {
    DmFree(directions);
    return ERR_NO_MEMORY;
  }
  const int status = ComputeEdgeMaps(pixels, width, height, stride, floor, edgeMap, directions);
  if (status != OK) {
    DmFree(directions);
    return status;
  }
  RecordArray* lists[4] = {list0, list1, list2, list3};
  TraceAllDirections(directions, hw, hh, pixels, width, height, stride, minExtent >> 1,
                     mergeTolerance >> 1, joinGap >> 1, minLength >> 1, lists);
  DmFree(directions);
  // Axis-direction lists against diagonal lists.
  SuppressCrossDuplicates(list0, list2);
  SuppressCrossDuplicates(list0, list3);
  SuppressCrossDuplicates(list1, list2);
  SuppressCrossDuplicates(list1, list3);
  for (RecordArray* list : lists) {
    ScaleSegments(list);
  }
  return OK;
}

}  // namespace dm
