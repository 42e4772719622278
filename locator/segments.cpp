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

// Fills one sample: writes the new value, widens the box and records the point.
inline void Take(uint8* map, int rowStep, int x, int y, uint8 newValue, RecordArray* points,
                 ComponentBox* box, int* count) {
  Cell(map, rowStep, x, y) = newValue;
  Widen(box, x, y);
  const Point p{x, y};
  RecordArrayAppendOf(points, p);
  ++*count;
}

// Pushes the rightmost sample of every run of fillable samples of row y within [left, right].
// Inlined: it runs twice for every run a fill takes, mostly over a few samples.
[[gnu::always_inline]] inline bool PushRuns(RecordStack* stack, uint8* map, int rowStep, int left,
                                            int right, int y, uint8 newValue, uint8 boundary) {
  bool inRun = false;
  for (int x = left; x <= right; ++x) {
    const uint8 value = Cell(map, rowStep, x, y);
    const bool fillable = value != newValue && value != boundary;
    if (fillable) {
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
bool ComponentSegment(const Point* points, int n, const ComponentBox& box, const std::int16_t* gx,
                      const std::int16_t* gy, int rowStep, Segment* out) {
  std::int64_t sumX = 0;
  std::int64_t sumY = 0;
  for (int i = 0; i < n; ++i) {
    const std::size_t at = static_cast<std::size_t>(points[i].y) * rowStep + points[i].x;
    sumX += gx[at];
    sumY += gy[at];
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

int FillComponent(uint8* map, int gridWidth, int gridHeight, int rowStep, int x, int y,
                  uint8 newValue, uint8 boundary, RecordArray* points, ComponentBox* box) {
  RecordStack stack;
  const Point seed{x, y};
  if (!RecordStackInit(&stack, static_cast<int>(sizeof(Point))) ||
      !RecordStackPush(&stack, &seed)) {
    RecordStackRelease(&stack);
    return ERR_NO_MEMORY;
  }
  *box = ComponentBox{gridWidth, gridHeight, 0, 0};
  int count = 0;
  Point p{};
  while (RecordStackPopOf(&stack, &p)) {
    // A sample pushed twice is taken twice; the repeats are part of the component's samples.
    Take(map, rowStep, p.x, p.y, newValue, points, box, &count);
    int right = p.x + 1;
    while (right < gridWidth && Cell(map, rowStep, right, p.y) != boundary) {
      Take(map, rowStep, right, p.y, newValue, points, box, &count);
      ++right;
    }
    if (right >= gridWidth) {
      right = gridWidth - 1;
    }
    int left = p.x - 1;
    while (left >= 0 && Cell(map, rowStep, left, p.y) != boundary) {
      Take(map, rowStep, left, p.y, newValue, points, box, &count);
      --left;
    }
    if (left < 0) {
      left = 0;
    }
    // [left, right] reaches one sample beyond the run on each side, which takes in the diagonal
    // neighbours.
    if (p.y + 1 < gridHeight &&
        !PushRuns(&stack, map, rowStep, left, right, p.y + 1, newValue, boundary)) {
      RecordStackRelease(&stack);
      return ERR_NO_MEMORY;
    }
    if (p.y >= 1 && !PushRuns(&stack, map, rowStep, left, right, p.y - 1, newValue, boundary)) {
      RecordStackRelease(&stack);
      return ERR_NO_MEMORY;
    }
  }
  RecordStackRelease(&stack);
  return count;
}

int NextNonZero(const uint8* row, int x, int end) {
  while (x <= end - 8) {
    std::uint64_t word;
    std::memcpy(&word, row + x, sizeof word);
    if (word != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return x + std::countr_zero(word) / 8;  // the lowest byte is the first in memory
      }
      break;
    }
    x += 8;
  }
  while (x < end && row[x] == 0) {
    ++x;
  }
  return x;
}

int TraceSegments(uint8* map, int gridWidth, int gridHeight, int rowStep, const std::int16_t* gx,
                  const std::int16_t* gy, int minExtent, int mergeTolerance, int joinGap,
                  int minLength, RecordArray* list) {
  RecordArray points;
  if (!RecordArrayInit(&points, static_cast<int>(sizeof(Point)))) {
    RecordArrayRelease(&points);
    return ERR_NO_MEMORY;
  }
  for (int y = 0; y < gridHeight; ++y) {
    // Each fill may erase samples further along this row, so the scan reads the row afresh.
    const uint8* row = &Cell(map, rowStep, 0, y);
    for (int x = NextNonZero(row, 0, gridWidth); x < gridWidth;
         x = NextNonZero(row, x + 1, gridWidth)) {
      RecordArrayClear(&points);
      ComponentBox box{};
      const int filled =
          FillComponent(map, gridWidth, gridHeight, rowStep, x, y, 0, 0, &points, &box);
      // Samples whose record found no room are not in the list; the rest still tell the line.
      const int n = points.count;
      if (filled <= 0 || n <= 0) {
        continue;
      }
      if (box.maxX - box.minX < minExtent && box.maxY - box.minY < minExtent) {
        continue;
      }
      Segment s{};
      if (ComponentSegment(RecordAt<Point>(points, 0), n, box, gx, gy, rowStep, &s)) {
        RecordArrayAppend(list, &s);
      }
    }
  }
  RecordArrayRelease(&points);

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
  auto* gx = static_cast<std::int16_t*>(DmAlloc(cells * sizeof(std::int16_t)));
  auto* gy = static_cast<std::int16_t*>(DmAlloc(cells * sizeof(std::int16_t)));
  uint8* maps[4] = {};
  bool allocated = gx != nullptr && gy != nullptr;
  for (uint8*& map : maps) {
    map = static_cast<uint8*>(DmAlloc(cells));
    allocated = allocated && map != nullptr;
  }
  auto release = [&]() {
    DmFree(gx);
    DmFree(gy);
    for (uint8* map : maps) {
      DmFree(map);
    }
  };
  if (!allocated || edgeMap == nullptr) {
    release();
    return ERR_NO_MEMORY;
  }
  const int status = ComputeEdgeMaps(pixels, width, height, stride, floor, gx, gy, edgeMap, maps[0],
                                     maps[1], maps[2], maps[3]);
  if (status != OK) {
    release();
    return status;
  }
  RecordArray* lists[4] = {list0, list1, list2, list3};
  for (int k = 0; k < 4; ++k) {
    TraceSegments(maps[k], hw, hh, hw, gx, gy, minExtent >> 1, mergeTolerance >> 1, joinGap >> 1,
                  minLength >> 1, lists[k]);
  }
  // Axis-direction lists against diagonal lists.
  SuppressCrossDuplicates(list0, list2);
  SuppressCrossDuplicates(list0, list3);
  SuppressCrossDuplicates(list1, list2);
  SuppressCrossDuplicates(list1, list3);
  for (RecordArray* list : lists) {
    ScaleSegments(list);
  }
  release();
  return OK;
}

}  // namespace dm
