// A hash grid of straight pieces, so that the list operations and the pairing read only the
// segments that can lie near the one in hand instead of every segment of the other list.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "foundation/alloc.h"
#include "locator/locator_internal.h"

namespace dm {

namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

// A piece longer than this many cells (or with a coordinate beyond COORDINATE_BOUND, or not a
// number) is not filed: it is met by every search, and a search along it reads every id.
constexpr i64 MAX_CELLS_ALONG = 1 << 14;
constexpr double COORDINATE_BOUND = 1e12;

inline i64 CellOf(double v, double cellSize) {
  return static_cast<i64>(std::floor(v / cellSize));
}

inline int BucketOf(const CellIndex& index, i64 cx, i64 cy) {
  u64 h = static_cast<u64>(cx) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<u64>(cy) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  return static_cast<int>(h & static_cast<u64>(index.bucketMask));
}

inline bool Finite(double v) {
  return v >= -COORDINATE_BOUND && v <= COORDINATE_BOUND;
}

// The cells that the piece (x0, y0)-(x1, y1), widened by `margin` on every side, comes into:
// split into sub-pieces at most one cell long, each visiting the cells of its widened box but
// those its predecessor visited. False (and no visit) for a piece that is not filed.
template <typename Visit>
bool ForEachCell(double x0, double y0, double x1, double y1, double margin, double cellSize,
                 Visit visit) {
  if (!Finite(x0) || !Finite(y0) || !Finite(x1) || !Finite(y1) || !(margin >= 0) ||
      margin > COORDINATE_BOUND) {
    return false;
  }
  const double span = std::fmax(std::fabs(x1 - x0), std::fabs(y1 - y0));
  const double along = std::ceil(span / cellSize);
  if (!(along <= static_cast<double>(MAX_CELLS_ALONG))) {
    return false;
  }
  const i64 parts = along < 1 ? 1 : static_cast<i64>(along);
  i64 previous[4] = {1, 0, 1, 0};  // an empty range
  for (i64 p = 0; p < parts; ++p) {
    const double t0 = static_cast<double>(p) / static_cast<double>(parts);
    const double t1 = static_cast<double>(p + 1) / static_cast<double>(parts);
    const double ax = x0 + (x1 - x0) * t0;
    const double ay = y0 + (y1 - y0) * t0;
    const double bx = p + 1 == parts ? x1 : x0 + (x1 - x0) * t1;
    const double by = p + 1 == parts ? y1 : y0 + (y1 - y0) * t1;
    const i64 cx0 = CellOf(std::fmin(ax, bx) - margin, cellSize);
    const i64 cx1 = CellOf(std::fmax(ax, bx) + margin, cellSize);
    const i64 cy0 = CellOf(std::fmin(ay, by) - margin, cellSize);
    const i64 cy1 = CellOf(std::fmax(ay, by) + margin, cellSize);
    for (i64 cy = cy0; cy <= cy1; ++cy) {
      for (i64 cx = cx0; cx <= cx1; ++cx) {
        if (cx >= previous[0] && cx <= previous[1] && cy >= previous[2] && cy <= previous[3]) {
          continue;
        }
        visit(cx, cy);
      }
    }
    previous[0] = cx0;
    previous[1] = cx1;
    previous[2] = cy0;
    previous[3] = cy1;
  }
  return true;
}

}  // namespace

i64 CellIndexEntriesFor(double x0, double y0, double x1, double y1, double margin,
                        double cellSize) {
  i64 cells = 0;
  if (!ForEachCell(x0, y0, x1, y1, margin, cellSize, [&](i64, i64) { ++cells; })) {
    return 0;
  }
  return cells;
}

bool CellIndexInit(CellIndex* index, int idCount, i64 entryCapacity, double cellSize) {
  *index = CellIndex{};
  if (idCount < 0 || entryCapacity < 0 || entryCapacity > (1 << 28) || !(cellSize >= 1) ||
      cellSize > COORDINATE_BOUND) {
    return false;
  }
  index->cellSize = cellSize;
  index->idCount = idCount;
  index->capacity = static_cast<int>(entryCapacity);
  int buckets = 16;
  while (buckets < index->capacity) {
    buckets *= 2;
  }
  index->bucketMask = buckets - 1;
  const auto ids = static_cast<std::size_t>(idCount > 0 ? idCount : 1);
  const auto entries = static_cast<std::size_t>(index->capacity > 0 ? index->capacity : 1);
  index->heads = static_cast<int*>(DmAlloc(static_cast<std::size_t>(buckets) * sizeof(int)));
  index->next = static_cast<int*>(DmAlloc(entries * sizeof(int)));
  index->entryIds = static_cast<int*>(DmAlloc(entries * sizeof(int)));
  index->cellX = static_cast<i64*>(DmAlloc(entries * sizeof(i64)));
  index->cellY = static_cast<i64*>(DmAlloc(entries * sizeof(i64)));
  index->everywhere = static_cast<int*>(DmAlloc(ids * sizeof(int)));
  index->stamp = static_cast<unsigned*>(DmAllocZeroed(ids, sizeof(unsigned)));
  if (index->heads == nullptr || index->next == nullptr || index->entryIds == nullptr ||
      index->cellX == nullptr || index->cellY == nullptr || index->everywhere == nullptr ||
      index->stamp == nullptr) {
    CellIndexRelease(index);
    return false;
  }
  for (int b = 0; b < buckets; ++b) {
    index->heads[b] = -1;
  }
  return true;
}

void CellIndexRelease(CellIndex* index) {
  DmFree(index->heads);
  DmFree(index->next);
  DmFree(index->entryIds);
  DmFree(index->cellX);
  DmFree(index->cellY);
  DmFree(index->everywhere);
  DmFree(index->stamp);
  *index = CellIndex{};
}

void CellIndexAdd(CellIndex* index, int id, double x0, double y0, double x1, double y1,
                  double margin) {
  if (id < 0 || id >= index->idCount) {
    return;
  }
  bool full = false;
  const bool filed = ForEachCell(x0, y0, x1, y1, margin, index->cellSize, [&](i64 cx, i64 cy) {
    if (index->entries >= index->capacity) {
      full = true;
      return;
    }
    const int e = index->entries++;
    const int b = BucketOf(*index, cx, cy);
    index->entryIds[e] = id;
    index->cellX[e] = cx;
    index->cellY[e] = cy;
    index->next[e] = index->heads[b];
    index->heads[b] = e;
  });
  // Unfiled, or filed only in part: every search must meet it.
  if ((!filed || full) && index->everywhereCount < index->idCount) {
    index->everywhere[index->everywhereCount++] = id;
  }
}

void CellIndexAddEverywhere(CellIndex* index, int id) {
  if (id >= 0 && id < index->idCount && index->everywhereCount < index->idCount) {
    index->everywhere[index->everywhereCount++] = id;
  }
}

int CellIndexSearch(CellIndex* index, double x0, double y0, double x1, double y1, double margin,
                    int* out) {
  if (++index->stampValue == 0) {
    for (int i = 0; i < index->idCount; ++i) {
      index->stamp[i] = 0;
    }
    index->stampValue = 1;
  }
  const unsigned mark = index->stampValue;
  int found = 0;
  auto take = [&](int id) {
    if (index->stamp[id] != mark) {
      index->stamp[id] = mark;
      out[found++] = id;
    }
  };
  for (int k = 0; k < index->everywhereCount; ++k) {
    take(index->everywhere[k]);
  }
  const bool filed = ForEachCell(x0, y0, x1, y1, margin, index->cellSize, [&](i64 cx, i64 cy) {
    for (int e = index->heads[BucketOf(*index, cx, cy)]; e >= 0; e = index->next[e]) {
      if (index->cellX[e] == cx && index->cellY[e] == cy) {
        take(index->entryIds[e]);
      }
    }
  });
  if (!filed) {
    // A piece too long to walk cell by cell can come near anything.
    for (int id = 0; id < index->idCount; ++id) {
      take(id);
    }
  }
  return found;
}

}  // namespace dm
