// From four border lines to a decoded symbol: corners, module counts along the clock edges,
// perspective sampling of the module grid and the dark/light decision per module.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ecc200/symbol_decoder.h"
#include "foundation/alloc.h"
#include "foundation/geometry.h"
#include "foundation/linewalk.h"
#include "foundation/perspective.h"
#include "tracing/stage.h"
#include "tracing/tracing.h"

namespace dm {

namespace {

constexpr std::int32_t MODULE_MATRIX_VERSION = 2;
constexpr std::int32_t DATA_MATRIX_SYMBOLOGY = 33;

// One pixel step that cannot leave the int range.
int StepBy(int v, int step) {
  const std::int64_t r = static_cast<std::int64_t>(v) + step;
  if (r > INT_MAX) {
    return INT_MAX;
  }
  if (r < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(r);
}

std::int64_t Abs64(std::int64_t v) {
  return v < 0 ? -v : v;
}

// Moves both ends of the diagonal a-b one pixel towards each other.
void InsetDiagonal(Point* a, Point* b) {
  const std::int64_t dx = static_cast<std::int64_t>(b->x) - a->x;
  const std::int64_t dy = static_cast<std::int64_t>(b->y) - a->y;
  const int sx = dx > 0 ? 1 : -1;
  const int sy = dy > 0 ? 1 : -1;
  const bool moveX = Abs64(dx) >= 2 * Abs64(dy) || Abs64(dy) < 2 * Abs64(dx);
  const bool moveY = Abs64(dx) < 2 * Abs64(dy);
  // Mostly horizontal moves x only, mostly vertical y only, anything between both.
  if (moveX) {
    a->x = StepBy(a->x, sx);
    b->x = StepBy(b->x, -sx);
  }
  if (moveY) {
    a->y = StepBy(a->y, sy);
    b->y = StepBy(b->y, -sy);
  }
}

bool SameCorners(const Point a[4], const Point b[4]) {
  for (int c = 0; c < 4; ++c) {
    if (a[c].x != b[c].x || a[c].y != b[c].y) {
      return false;
    }
  }
  return true;
}

bool IsZeroLength(Segment s) {
  return s.x1 == s.x2 && s.y1 == s.y2;
}

}  // namespace

double SegmentCosineSquared(Segment a, Segment b) {
  return CosineSquared(a.x2 - a.x1, a.y2 - a.y1, b.x2 - b.x1, b.y2 - b.y1);
}

void InsetCorners(const Point corners[4], Point inset[4]) {
  for (int i = 0; i < 4; ++i) {
    inset[i] = corners[i];
  }
  InsetDiagonal(&inset[1], &inset[3]);
  InsetDiagonal(&inset[0], &inset[2]);
}

int SampleGridPerspective(const uint8* pixels, int width, int height, int stride, uint8* samples,
                          const Point corners[4], const Point latticeCorners[4], int columns,
                          int rows) {
  PerspectiveCoeffs h;
  const int status = SolvePerspective(corners, latticeCorners, &h);
  if (status != OK) {
    return status;
  }
  // Image coordinates in 1/256 pixel.
  for (int i = 0; i < 6; ++i) {
    h.h[i] *= 256.0;
  }
  if (stride < width) {
    stride = width;
  }
  std::size_t next = 0;
  constexpr int kBatch = 256;
  int batchX[kBatch];
  int batchY[kBatch];
  double rowX = h.h[2];
  double rowY = h.h[5];
  double rowD = 1.0;
  for (int v = 0; v < rows; ++v) {
    // Samples lie on odd rows and columns only; an even row's walk would only move positions
    // that the next row starts afresh from the row accumulators.
    if ((v & 1) == 0) {
      rowX += h.h[1];
      rowY += h.h[4];
      rowD += h.h[7];
      continue;
    }
    double x = rowX;
    double y = rowY;
    double d = rowD;
    // The row in batches: first the positions of up to kBatch samples, so that their divisions
    // follow one another, then their pixels, whose reads wait on nothing but the positions.
    int u = 0;
    while (u < columns) {
      int count = 0;
      for (; u < columns && count < kBatch; ++u) {
        if ((u & 1) != 0) {
          batchX[count] = RoundAddHalf(x / d);
          batchY[count] = RoundAddHalf(y / d);
          ++count;
        }
        x += h.h[0];
        y += h.h[3];
        d += h.h[6];
      }
      for (int k = 0; k < count; ++k) {
        const int xf = batchX[k];
        const int yf = batchY[k];
        const int xi = xf >> 8;
        const int yi = yf >> 8;
        const int fx = xf & 255;
        const int fy = yf & 255;
        uint8 sample = 255;
        if (xi >= 0 && yi >= 0 && xi < width - 1 && yi < height - 1) {
          const uint8* p = pixels + static_cast<std::size_t>(yi) * stride + xi;
          const int p00 = p[0];
          const int p01 = p[1];
          const int p10 = p[stride];
          const int p11 = p[stride + 1];
          const int top = p00 * (256 - fx) + p01 * fx;
          const int bottom = p10 * (256 - fx) + p11 * fx;
          sample = static_cast<uint8>((top * (256 - fy) + bottom * fy + 32768) >> 16);
        }
        samples[next++] = sample;
      }
    }
    rowX += h.h[1];
    rowY += h.h[4];
    rowD += h.h[7];
  }
  return OK;
}

namespace {

// The dark/light decision for the module at s, given the lowest and highest value of its 3 x 3
// neighbourhood; w is the row length of the samples.
[[gnu::always_inline]] inline uint8 ClassifyModule(const uint8* s, int w, int lo, int hi) {
  const int mid = (lo + hi) / 2;
  const int centre = s[0];
  const int n = centre - s[-w];
  const int so = centre - s[w];
  const int we = centre - s[-1];
  const int e = centre - s[1];
  // Lighter or darker than both of an opposite pair, as flags combined without branches: the
  // outcome is data-dependent from module to module.
  const int lighterNs = static_cast<int>(n > 8) & static_cast<int>(so > 8);
  const int lighterWe = static_cast<int>(we > 8) & static_cast<int>(e > 8);
  const int darkerNs = static_cast<int>(n < -8) & static_cast<int>(so < -8);
  const int darkerWe = static_cast<int>(we < -8) & static_cast<int>(e < -8);
  // A saddle (lighter than one opposite pair, darker than the other) goes by the sum of the
  // differences; otherwise a pair that is lighter wins over one that is darker, which wins
  // over the midpoint.
  const int saddle = (lighterNs & darkerWe) | (lighterWe & darkerNs);
  int module = static_cast<int>(centre <= mid);
  module |= darkerNs | darkerWe;
  module &= ~(lighterNs | lighterWe);
  const int bySum = static_cast<int>(n + so + we + e <= 0);
  module = saddle != 0 ? bySum : module;
  return static_cast<uint8>(module);
}

// Rows up to this long keep their column extremes on the stack.
constexpr int kColumnCache = 256;

// Eight modules side by side, one 16-bit lane each: every difference and sum of ClassifyModule
// fits, and the comparisons give all-ones or zero lanes in place of its 1 and 0 flags.
using Lanes = std::int16_t __attribute__((vector_size(16)));
using EightBytes = uint8 __attribute__((vector_size(8)));

inline Lanes LoadLanes(const uint8* p) {
  EightBytes b;
  std::memcpy(&b, p, sizeof b);
  return __builtin_convertvector(b, Lanes);
}

inline Lanes MinLanes(Lanes a, Lanes b) {
  return b ^ ((a ^ b) & (a < b));
}

inline Lanes MaxLanes(Lanes a, Lanes b) {
  return b ^ ((a ^ b) & (a > b));
}

using SixteenBytes = uint8 __attribute__((vector_size(16)));

inline SixteenBytes LoadBytes(const uint8* p) {
  SixteenBytes b;
  std::memcpy(&b, p, sizeof b);
  return b;
}

inline SixteenBytes MinBytes(SixteenBytes a, SixteenBytes b) {
  return b ^ ((a ^ b) & __builtin_convertvector(a < b, SixteenBytes));
}

inline SixteenBytes MaxBytes(SixteenBytes a, SixteenBytes b) {
  return b ^ ((a ^ b) & __builtin_convertvector(a > b, SixteenBytes));
}

// The lowest and highest of the three rows from `above` down, for sixteen columns at once.
inline void ColumnExtremes16(const uint8* above, uint8* lo, uint8* hi, int w) {
  const SixteenBytes a = LoadBytes(above);
  const SixteenBytes b = LoadBytes(above + w);
  const SixteenBytes d = LoadBytes(above + 2 * static_cast<std::ptrdiff_t>(w));
  const SixteenBytes low = MinBytes(MinBytes(a, b), d);
  const SixteenBytes high = MaxBytes(MaxBytes(a, b), d);
  std::memcpy(lo, &low, sizeof low);
  std::memcpy(hi, &high, sizeof high);
}

// ClassifyModule for the eight modules at s[0] ... s[7], lane by lane, with the same flags.
inline void ClassifyEight(const uint8* s, int w, const uint8* columnLo, const uint8* columnHi,
                          uint8* out) {
  const Lanes lo =
      MinLanes(MinLanes(LoadLanes(columnLo - 1), LoadLanes(columnLo)), LoadLanes(columnLo + 1));
  const Lanes hi =
      MaxLanes(MaxLanes(LoadLanes(columnHi - 1), LoadLanes(columnHi)), LoadLanes(columnHi + 1));
  const Lanes mid = (lo + hi) >> 1;
  const Lanes centre = LoadLanes(s);
  const Lanes n = centre - LoadLanes(s - w);
  const Lanes so = centre - LoadLanes(s + w);
  const Lanes we = centre - LoadLanes(s - 1);
  const Lanes e = centre - LoadLanes(s + 1);
  const Lanes lighterNs = (n > 8) & (so > 8);
  const Lanes lighterWe = (we > 8) & (e > 8);
  const Lanes darkerNs = (n < -8) & (so < -8);
  const Lanes darkerWe = (we < -8) & (e < -8);
  const Lanes saddle = (lighterNs & darkerWe) | (lighterWe & darkerNs);
  Lanes module = centre <= mid;
  module |= darkerNs | darkerWe;
  module &= ~(lighterNs | lighterWe);
  const Lanes bySum = n + so + we + e <= 0;
  module = (bySum & saddle) | (module & ~saddle);
  const EightBytes bytes = __builtin_convertvector(module & 1, EightBytes);
  std::memcpy(out, &bytes, sizeof bytes);
}

}  // namespace

void ClassifyModules(const uint8* samples, int columns, int rows, uint8* modules) {
  const int w = columns + 2;
  if (w > kColumnCache) {
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        const uint8* s = samples + static_cast<std::size_t>(r) * w + c;
        const int offsets[9] = {-w - 1, -w, -w + 1, -1, 0, 1, w - 1, w, w + 1};
        int lo = 255;
        int hi = 0;
        for (int o : offsets) {
          const int v = s[o];
          lo = v < lo ? v : lo;
          hi = v > hi ? v : hi;
        }
        modules[static_cast<std::size_t>(r - 1) * columns + (c - 1)] = ClassifyModule(s, w, lo, hi);
      }
    }
    return;
  }
  // The extremes of each column over the three rows around row r, then of three neighbouring
  // columns: the same extremes of the 3 x 3 neighbourhood with a third of the comparisons.
  uint8 columnLo[kColumnCache];
  uint8 columnHi[kColumnCache];
  for (int r = 1; r <= rows; ++r) {
    const uint8* above = samples + static_cast<std::size_t>(r - 1) * w;
    const uint8* row = above + w;
    const uint8* below = row + w;
    int column = 0;
    for (; column + 16 <= w; column += 16) {
      ColumnExtremes16(above + column, columnLo + column, columnHi + column, w);
    }
    for (int c = column; c < w; ++c) {
      const uint8 a = above[c];
      const uint8 b = row[c];
      const uint8 d = below[c];
      const uint8 lo = a < b ? a : b;
      const uint8 hi = a > b ? a : b;
      columnLo[c] = lo < d ? lo : d;
      columnHi[c] = hi > d ? hi : d;
    }
    uint8* out = modules + static_cast<std::size_t>(r - 1) * columns;
    int c = 1;
    for (; c + 7 <= columns; c += 8) {
      ClassifyEight(row + c, w, columnLo + c, columnHi + c, out + c - 1);
    }
    for (; c <= columns; ++c) {
      int lo = columnLo[c - 1];
      int hi = columnHi[c - 1];
      lo = columnLo[c] < lo ? columnLo[c] : lo;
      hi = columnHi[c] > hi ? columnHi[c] : hi;
      lo = columnLo[c + 1] < lo ? columnLo[c + 1] : lo;
      hi = columnHi[c + 1] > hi ? columnHi[c + 1] : hi;
      out[c - 1] = ClassifyModule(row + c, w, lo, hi);
    }
  }
}

int DecodeQuadrilateral(const uint8* pixels, int width, int height, int stride,
                        const Point corners[4], TracedSymbol* out, bool* mayDiffer) {
  bool unused = false;
  if (mayDiffer == nullptr) {
    mayDiffer = &unused;
  }
  *mayDiffer = false;
  // Width + height fits in an int for every image the decode entry accepts.
  const int capacity = width + height;
  auto* profile =
      static_cast<uint8*>(DmAlloc(capacity > 0 ? static_cast<std::size_t>(capacity) : 1));
  if (profile == nullptr) {
    *mayDiffer = true;
    return ERR_NO_MEMORY;
  }
  Point inset[4];
  InsetCorners(corners, inset);
  // Right clock edge, then top clock edge, both ending at the top-right corner.
  int n = SampleLine(pixels, width, height, stride, inset[2].x, inset[2].y, inset[3].x, inset[3].y,
                     profile, 0, capacity, 0);
  double countA = CountModulesAlongSide(profile, n);
  n = SampleLine(pixels, width, height, stride, inset[0].x, inset[0].y, inset[3].x, inset[3].y,
                 profile, 0, capacity, 0);
  double countB = CountModulesAlongSide(profile, n);
  DmFree(profile);

  if (countA < 0.0 && countB < 0.0) {
    return ERR_NOT_FOUND;
  }
  const double difference = countA - countB;
  if (difference <= 2.0 && difference >= -2.0) {
    out->seen = 1;
  }
  if (countA < 0.0) {
    countA = countB;
  }
  if (countB < 0.0) {
    countB = countA;
  }
  int sizes[3];
  const int k = ChooseSymbolSizes(countA, countB, sizes);
  if (k < 0) {
    out->seen = 0;
    return ERR_NOT_FOUND;
  }

  int status = ERR_NOT_FOUND;
  for (int i = 0; i < k; ++i) {
    const int s = sizes[i];
    const std::size_t side = static_cast<std::size_t>(s);
    auto* modules = static_cast<uint8*>(DmAlloc(side * side));
    if (modules == nullptr) {
      *mayDiffer = true;
      return ERR_NO_MEMORY;
    }
    auto* samples = static_cast<uint8*>(DmAlloc((side + 2) * (side + 2)));
    if (samples == nullptr) {
      DmFree(modules);
      *mayDiffer = true;
      return ERR_NO_MEMORY;
    }
    const Point lattice[4] = {{2, 2}, {2, 2 * s + 2}, {2 * s + 2, 2 * s + 2}, {2 * s + 2, 2}};
    status = SampleGridPerspective(pixels, width, height, stride, samples, corners, lattice,
                                   2 * s + 5, 2 * s + 5);
    // A grid that could not be sampled is never classified: this size is passed over.
    if (status == OK) {
      ClassifyModules(samples, s, s, modules);
      const ModuleMatrix matrix{
          MODULE_MATRIX_MAGIC, MODULE_MATRIX_VERSION, DATA_MATRIX_SYMBOLOGY, s, s, modules};
      status = DecodeSymbol(&matrix, &out->text, &out->length);
    }
    // A symbol that fails its check or its error correction fails again; anything else (a short
    // allocation, above all) might not.
    *mayDiffer = *mayDiffer || (status != OK && status != ERR_SYM_DECODE && status != ERR_SYM_ECC);
    DmFree(samples);
    if (status == OK) {
      out->size = s;
      for (int c = 0; c < 4; ++c) {
        out->corners[c] = corners[c];
      }
      out->modules = modules;
      return OK;
    }
    DmFree(modules);
  }
  return status;
}

int DecodeFromBorders(Segment left, Segment bottom, Segment right, Segment top, const uint8* pixels,
                      int width, int height, int stride, TracedSymbol* out, QuadMemo* memo) {
  // A border without direction crosses nothing: no corner could be formed from it.
  if (IsZeroLength(left) || IsZeroLength(bottom) || IsZeroLength(right) || IsZeroLength(top)) {
    return ERR_NOT_FOUND;
  }
  if (2.0 * SegmentCosineSquared(left, right) < 1.0) {
    return ERR_NOT_FOUND;
  }
  if (2.0 * SegmentCosineSquared(bottom, top) < 1.0) {
    return ERR_NOT_FOUND;
  }
  if (2.0 * SegmentCosineSquared(right, top) > 1.0) {
    return ERR_NOT_FOUND;
  }
  Point corners[4];
  // Two lines that do not meet leave that corner undefined: the attempt ends here.
  if (IntersectLines(left, top, &corners[0]) != OK ||
      IntersectLines(left, bottom, &corners[1]) != OK ||
      IntersectLines(bottom, right, &corners[2]) != OK ||
      IntersectLines(right, top, &corners[3]) != OK) {
    return ERR_NOT_FOUND;
  }
  if (memo == nullptr) {
    return DecodeQuadrilateral(pixels, width, height, stride, corners, out);
  }
  for (int i = 0; i < memo->count; ++i) {
    const QuadAttempt& a = memo->attempts[i];
    if (SameCorners(a.corners, corners)) {
      if (a.seen >= 0) {
        out->seen = a.seen;
      }
      return a.status;
    }
  }
  // The attempt only ever writes the flag, never reads it: a value it cannot write shows
  // whether it did.
  const int seenBefore = out->seen;
  out->seen = -1;
  bool mayDiffer = false;
  const int status = DecodeQuadrilateral(pixels, width, height, stride, corners, out, &mayDiffer);
  const int seen = out->seen;
  out->seen = seen < 0 ? seenBefore : seen;
  if (status != OK && !mayDiffer) {
    int index = memo->next;
    if (memo->count < QUAD_MEMO_SIZE) {
      index = memo->count++;
    } else {
      memo->next = (memo->next + 1) % QUAD_MEMO_SIZE;  // the oldest goes
    }
    QuadAttempt& slot = memo->attempts[index];
    for (int c = 0; c < 4; ++c) {
      slot.corners[c] = corners[c];
    }
    slot.status = status;
    slot.seen = seen;
  }
  return status;
}

}  // namespace dm
