// The first decoding stage: per candidate, mark the edges of the symbol framed by its L in a
// private copy of the edge map, fit the far sides to the marks and sample the quadrilateral;
// when that fails, re-fit the L's arms to the marks and try again.
#include "tracing/tracing.h"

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

struct Walk {
  Point* points;
  uint8* values;
};

bool AllocateWalk(Walk* walk, int capacity) {
  walk->points =
      static_cast<Point*>(DmAllocZeroed(static_cast<std::size_t>(capacity), sizeof(Point)));
  walk->values = static_cast<uint8*>(DmAlloc(static_cast<std::size_t>(capacity)));
  return walk->points != nullptr && walk->values != nullptr;
}

void ReleaseWalk(Walk* walk) {
  DmFree(walk->points);
  DmFree(walk->values);
  walk->points = nullptr;
  walk->values = nullptr;
}

constexpr PixelBox kNoPixels{0, 0, -1, -1};

bool IsEmpty(const PixelBox& box) {
  return box.x0 > box.x1 || box.y0 > box.y1;
}

void Include(PixelBox* box, int x, int y) {
  if (IsEmpty(*box)) {
    *box = PixelBox{x, y, x, y};
    return;
  }
  box->x0 = x < box->x0 ? x : box->x0;
  box->y0 = y < box->y0 ? y : box->y0;
  box->x1 = x > box->x1 ? x : box->x1;
  box->y1 = y > box->y1 ? y : box->y1;
}

PixelBox Union(const PixelBox& a, const PixelBox& b) {
  if (IsEmpty(a)) {
    return b;
  }
  PixelBox u = a;
  if (!IsEmpty(b)) {
    Include(&u, b.x0, b.y0);
    Include(&u, b.x1, b.y1);
  }
  return u;
}

std::int64_t BoxArea(const PixelBox& box) {
  if (IsEmpty(box)) {
    return 0;
  }
  return (static_cast<std::int64_t>(box.x1) - box.x0 + 1) *
         (static_cast<std::int64_t>(box.y1) - box.y0 + 1);
}

// Takes into `box` the first and last pixel of `value` in columns x0..x1 of one row.
void IncludeRow(const uint8* row, int y, int x0, int x1, uint8 value, PixelBox* box) {
  if (x0 > x1) {
    return;
  }
  const auto* hit = static_cast<const uint8*>(
      std::memchr(row + x0, value, static_cast<std::size_t>(x1 - x0 + 1)));
  if (hit == nullptr) {
    return;
  }
  Include(box, static_cast<int>(hit - row), y);
  int last = x1;
  while (row[last] != value) {
    --last;
  }
  Include(box, last, y);
}

// How far one link of a fill reaches: a run along a row passes at most FILL_GAP background
// pixels between two pixels it marks, and a row at most FILL_GAP rows away is seeded only under
// the run's extent widened by one pixel. So every pixel a fill writes is joined to its seed by
// a chain of marked pixels, each at most FILL_REACH pixels from the one before on either axis
// (marks already there, which the fill runs through, count as links too).
constexpr int FILL_REACH = FILL_GAP + 1;

// Grows `box` (not empty, inside the image) until the band FILL_REACH pixels wide around it
// holds no MARK_VALUE. A box holding every seed of the fills then holds every pixel they wrote:
// the first link of a chain to leave it would lie in that band. A box that grows past a quarter
// of the image becomes the whole image, as narrowing it further gains little.
void GrowOverMarks(const uint8* map, int width, int height, int stride, PixelBox* box) {
  const std::int64_t area = static_cast<std::int64_t>(width) * height;
  for (;;) {
    const int x0 = box->x0 - FILL_REACH > 0 ? box->x0 - FILL_REACH : 0;
    const int y0 = box->y0 - FILL_REACH > 0 ? box->y0 - FILL_REACH : 0;
    const int x1 = box->x1 < width - 1 - FILL_REACH ? box->x1 + FILL_REACH : width - 1;
    const int y1 = box->y1 < height - 1 - FILL_REACH ? box->y1 + FILL_REACH : height - 1;
    PixelBox grown = *box;
    for (int y = y0; y <= y1; ++y) {
      const uint8* row = map + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
      if (y >= box->y0 && y <= box->y1) {
        IncludeRow(row, y, x0, box->x0 - 1, MARK_VALUE, &grown);
        IncludeRow(row, y, box->x1 + 1, x1, MARK_VALUE, &grown);
      } else {
        IncludeRow(row, y, x0, x1, MARK_VALUE, &grown);
      }
    }
    if (grown.x0 == box->x0 && grown.y0 == box->y0 && grown.x1 == box->x1 && grown.y1 == box->y1) {
      return;
    }
    *box = grown;
    if (4 * BoxArea(*box) > area) {
      *box = PixelBox{0, 0, width - 1, height - 1};
      return;
    }
  }
}

// The run of edge pixels a fill started from: one image row, from x0 to x1, its gaps of
// background no wider than FILL_GAP. A fill from any of its pixels marks the whole run and then
// the same rows below and above, so every such fill marks the same pixels.
struct RootRun {
  int y = -1;
  int x0 = 0;
  int x1 = -1;
};

// The working map and what marking it needs.
struct Marking {
  uint8* map;
  int width;
  int height;
  int stride;
  int capacity;  // points per walk buffer
  Walk scan;     // the current scan line when it is not an arm walk
  bool fillFlag;
  FillStack* fills;
  PixelBox seeds;        // every point a fill was started from
  std::int64_t sampled;  // points read by the scan lines
  // Fills that wrote a pixel, or INT_MAX once one ran out of memory (its marks cut short), and
  // the seed of the first that did.
  int components = 0;
  Point firstSeed = Point{-1, -1};
  // Replaying (see MarkScanLine): the scans are only read, and nothing written; `replayFailed`
  // once they show that a fresh marking would mark other pixels. `filled` tells whether a fill
  // has started (or in a replay would have).
  bool replay = false;
  bool replayFailed = false;
  bool filled = false;
  RootRun root{};
};

// Fills from every point of one scan line that was an edge pixel when the line was sampled.
// `early`: the line was sampled before any fill of the candidate had started.
//
// A replay stands for a fresh marking of the candidate when the map holds, beside the edge map,
// exactly the marks of one fill from `root` (and nothing but 0 and EDGE_VALUE came in). A fresh
// marking's first fill would start from the first edge pixel its scans meet: when that lies in
// the root run, the fill marks just those pixels again, and every later scan point on an edge
// pixel meets them marked, so nothing else is filled; an edge pixel outside them would be. The
// replay reads the scans in the same order, over the marks, and takes as seeds the points a
// fresh marking would have read as edge pixels: those on marks of the lines sampled before its
// first fill.
void MarkScanLine(Marking* m, const Walk& line, int n, bool early) {
  if (m->replay) {
    bool seeded = false;
    for (int j = 0; j < n; ++j) {
      if (line.values[j] == EDGE_VALUE) {
        m->replayFailed = true;
        return;
      }
      if (line.values[j] == MARK_VALUE && early) {
        const Point q = line.points[j];
        if (!m->filled && !seeded && (q.y != m->root.y || q.x < m->root.x0 || q.x > m->root.x1)) {
          m->replayFailed = true;
          return;
        }
        m->fillFlag = true;
        seeded = true;
        Include(&m->seeds, q.x, q.y);
      }
    }
    m->filled = m->filled || seeded;
    return;
  }
  for (int j = 0; j < n; ++j) {
    if (line.values[j] == EDGE_VALUE) {
      const int wrote = FillEdgeComponent(m->map, m->width, m->height, m->stride, line.points[j],
                                          MARK_VALUE, 0, FILL_GAP, m->fills);
      if (wrote < 0) {
        m->components = INT_MAX;
      } else if (wrote > 0 && m->components < INT_MAX) {
        if (m->components == 0) {
          m->firstSeed = line.points[j];
        }
        ++m->components;
      }
      m->fillFlag = true;
      m->filled = true;
      Include(&m->seeds, line.points[j].x, line.points[j].y);
    }
  }
}

int SampleWalk(Marking* m, Point from, Point to, const Walk& walk) {
  const int n = SampleLineWithPoints(m->map, m->width, m->height, m->stride, from.x, from.y, to.x,
                                     to.y, walk.points, walk.values, 0, m->capacity, 0);
  const int read = n > 0 ? n : 0;
  m->sampled += read;
  return read;
}

// Marks along `base` (already sampled, nBase points) and then along the lines parallel to
// `direction` through every SCAN_SPACING-th point of `across`, each walked up to its crossing
// with `guess`.
void MarkPhase(Marking* m, const Walk& base, int nBase, const Walk& across, int nAcross,
               Segment direction, Segment guess) {
  // Both arms are sampled before any marking.
  MarkScanLine(m, base, nBase, true);
  for (long long i = 1; SCAN_SPACING * (i + 1) <= nAcross && !m->replayFailed; ++i) {
    const Point from = across.points[SCAN_SPACING * i];
    Segment line;
    ParallelSegment(direction, from, &line);
    Point to;
    // Every line of the phase is parallel: when one misses the guess, all do.
    if (IntersectLines(line, guess, &to) != OK) {
      return;
    }
    const bool early = !m->filled;
    const int n = SampleWalk(m, from, to, m->scan);
    MarkScanLine(m, m->scan, n, early);
  }
}

// Room for one more seed, doubling the storage when full; false leaves the stack as it was.
bool ReserveSpan(FillStack* stack) {
  if (stack->count < stack->capacity) {
    return true;
  }
  constexpr int kFirstCapacity = 256;
  const long long wanted = stack->capacity > 0 ? 2LL * stack->capacity : kFirstCapacity;
  if (wanted > INT_MAX ||
      static_cast<unsigned long long>(wanted) > PTRDIFF_MAX / sizeof(FillSpan)) {
    return false;
  }
  auto* larger =
      static_cast<FillSpan*>(DmAlloc(static_cast<std::size_t>(wanted) * sizeof(FillSpan)));
  if (larger == nullptr) {
    return false;
  }
  if (stack->count > 0) {
    std::memcpy(larger, stack->spans, static_cast<std::size_t>(stack->count) * sizeof(FillSpan));
  }
  DmFree(stack->spans);
  stack->spans = larger;
  stack->capacity = static_cast<int>(wanted);
  return true;
}

// 0x80 in each byte of v that is zero, 0 in every other byte (no carry crosses a byte).
inline std::uint64_t ZeroBytes(std::uint64_t v) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((v & kLow7) + kLow7) | v | kLow7);
}

// 0x80 in each byte of `word` that is open (neither of the two values the words repeat), 0 in
// every other byte.
inline std::uint64_t OpenBytes(std::uint64_t word, std::uint64_t fills, std::uint64_t backgrounds) {
  constexpr std::uint64_t kAllZero = 0x8080808080808080ULL;  // ZeroBytes of 0
  return ~(ZeroBytes(word ^ fills) | ZeroBytes(word ^ backgrounds)) & kAllZero;
}

// The bytes of a word that lie among a span's first `columns` columns: all, some or none.
inline std::uint64_t ColumnMask(int columns) {
  return columns >= 8 ? ~std::uint64_t{0}
                      : (columns <= 0 ? 0 : (std::uint64_t{1} << (8 * columns)) - 1);
}

// The first open column, from column `from` on, of the two words at `row` restricted to
// `within`, or -1. Little-endian: the lowest byte is the first in memory.
inline int FirstOpen(const uint8* row, int from, const std::uint64_t within[2], std::uint64_t fills,
                     std::uint64_t backgrounds) {
  for (int w = from / 8; w < 2 && within[w] != 0; ++w) {
    std::uint64_t word;
    std::memcpy(&word, row + 8 * w, sizeof word);
    const int skip = from > 8 * w ? from - 8 * w : 0;
    const std::uint64_t open =
        OpenBytes(word, fills, backgrounds) & within[w] & (~std::uint64_t{0} << (8 * skip));
    if (open != 0) {
      return 8 * w + std::countr_zero(open) / 8;
    }
  }
  return -1;
}

// The first column from x to right whose pixel holds neither value, or right + 1. Edge maps are
// mostly background (every odd row wholly), so closed pixels are passed eight at a time. The
// row holds `width` pixels: a last stretch shorter than eight, as under a vertical edge's
// narrow extent, is read as one word too when the word stays within them.
int SkipClosed(const uint8* row, int x, int right, int width, uint8 fillValue,
               uint8 backgroundValue) {
  constexpr std::uint64_t kBytes = 0x0101010101010101ULL;
  constexpr std::uint64_t kAllZero = 0x8080808080808080ULL;  // ZeroBytes of 0
  const std::uint64_t fills = kBytes * fillValue;
  const std::uint64_t backgrounds = kBytes * backgroundValue;
  while (x <= right - 7) {
    std::uint64_t word;
    std::memcpy(&word, row + x, sizeof word);
    const std::uint64_t open =
        ~(ZeroBytes(word ^ fills) | ZeroBytes(word ^ backgrounds)) & kAllZero;
    if (open != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return x + std::countr_zero(open) / 8;  // the lowest byte is the first in memory
      }
      break;
    }
    x += 8;
  }
  if constexpr (std::endian::native == std::endian::little) {
    if (x <= right && right - x < 7 && static_cast<std::int64_t>(x) + 8 <= width) {
      std::uint64_t word;
      std::memcpy(&word, row + x, sizeof word);
      const int within = right - x + 1;  // 1..7 bytes of the word lie in the stretch
      const std::uint64_t open = ~(ZeroBytes(word ^ fills) | ZeroBytes(word ^ backgrounds)) &
                                 kAllZero & ((std::uint64_t{1} << (8 * within)) - 1);
      return open != 0 ? x + std::countr_zero(open) / 8 : right + 1;
    }
  }
  while (x <= right && (row[x] == fillValue || row[x] == backgroundValue)) {
    ++x;
  }
  return x;
}

}  // namespace

void ReleaseFillStack(FillStack* stack) {
  DmFree(stack->spans);
  *stack = FillStack{};
}

int FillEdgeComponent(uint8* map, int width, int height, int stride, Point seed, uint8 fillValue,
                      uint8 backgroundValue, int gap) {
  FillStack own{};
  const int count =
      FillEdgeComponent(map, width, height, stride, seed, fillValue, backgroundValue, gap, &own);
  ReleaseFillStack(&own);
  return count;
}

int FillEdgeComponent(uint8* map, int width, int height, int stride, Point seed, uint8 fillValue,
                      uint8 backgroundValue, int gap, FillStack* stack) {
  if (stride < width) {
    stride = width;
  }
  // Spans left over from a fill that failed belong to no one.
  stack->count = 0;
  if (!ReserveSpan(stack)) {
    return ERR_NO_MEMORY;
  }
  if (seed.x < 0 || seed.x >= width || seed.y < 0 || seed.y >= height) {
    return 0;
  }
  // A row's stretch reaches on through gaps of up to `gap` background pixels. It is the same
  // stretch from whichever of its pixels it is entered, so each is marked the moment it is
  // first met and kept once to have its neighbouring rows searched later. What is marked, and
  // the count (every pixel of every stretch the fill entered), depend only on which stretches
  // the seed reaches, not on the order they are met in; and the pending stretches, at most one
  // for each, stay far fewer than the pixels even where edges are dense.
  constexpr std::uint64_t kBytes = 0x0101010101010101ULL;
  const std::uint64_t fills = kBytes * fillValue;
  const std::uint64_t backgrounds = kBytes * backgroundValue;
  int count = 0;
  const auto enter = [&](int x, int y) {
    uint8* row = map + static_cast<std::size_t>(y) * stride;
    row[x] = fillValue;
    ++count;
    int leftmost = x;
    int rightmost = x;
    int run = 0;
    for (int i = x + 1; i < width; ++i) {
      if (row[i] == backgroundValue) {
        if (++run > gap) {
          break;
        }
      } else {
        row[i] = fillValue;
        ++count;
        run = 0;
        rightmost = i;
      }
    }
    run = 0;
    for (int i = x - 1; i >= 0; --i) {
      if (row[i] == backgroundValue) {
        if (++run > gap) {
          break;
        }
      } else {
        row[i] = fillValue;
        ++count;
        run = 0;
        leftmost = i;
      }
    }
    stack->spans[stack->count++] = FillSpan{y, leftmost > 0 ? leftmost - 1 : 0,
                                            rightmost < width - 1 ? rightmost + 1 : width - 1};
  };
  if (map[static_cast<std::size_t>(seed.y) * stride + seed.x] == fillValue) {
    return 0;
  }
  enter(seed.x, seed.y);
  while (stack->count > 0) {
    const FillSpan span = stack->spans[--stack->count];
    // A span of up to sixteen columns whose words lie within the row (the common case, under
    // a vertical edge) is searched one or two words per row, without a call per row.
    const int columns = span.right - span.left + 1;
    const bool narrow = std::endian::native == std::endian::little && columns <= 16 &&
                        static_cast<std::int64_t>(span.left) + (columns > 8 ? 16 : 8) <= width;
    const std::uint64_t within[2] = {ColumnMask(columns), ColumnMask(columns - 8)};
    // Every stretch within reach below, then above, with an unmarked pixel under the span. The
    // pixel after an open run is closed, so the search for the next run starts two columns on.
    for (int pass = 0; pass < 2; ++pass) {
      const int dy = pass == 0 ? 1 : -1;
      for (int k = 1; k <= gap; ++k) {
        const long long y = span.y + static_cast<long long>(dy) * k;
        if (y < 0 || y >= height) {
          break;
        }
        const uint8* other = map + static_cast<std::size_t>(y) * stride;
        if (narrow) {
          // The span's columns as one or two words, re-read after each stretch entered (which
          // marks pixels of them); the search goes on two columns after the pixel entered.
          for (int at = FirstOpen(other + span.left, 0, within, fills, backgrounds); at >= 0;
               at = FirstOpen(other + span.left, at + 2, within, fills, backgrounds)) {
            if (!ReserveSpan(stack)) {
              return ERR_NO_MEMORY;
            }
            enter(span.left + at, static_cast<int>(y));
          }
          continue;
        }
        for (int x = SkipClosed(other, span.left, span.right, width, fillValue, backgroundValue);
             x <= span.right;
             x = SkipClosed(other, x + 2, span.right, width, fillValue, backgroundValue)) {
          if (!ReserveSpan(stack)) {
            return ERR_NO_MEMORY;
          }
          enter(x, static_cast<int>(y));
        }
      }
    }
  }
  return count;
}

namespace {

// MarkSymbolEdges, or with `replay` its replay over a map holding one marked component (see
// MarkScanLine): ERR_NOT_FOUND, with nothing given back, when the candidate's marking would not
// be that component, or would mark nothing. `components` receives the fills that wrote pixels.
int MarkOrReplay(uint8* map, int width, int height, int stride, const SymbolCandidate* candidate,
                 Point* scanPoints, uint8* scanValues, bool replay, bool* fillFlag,
                 PixelBox* changed, FillStack* fills, std::int64_t* sampled, int* components,
                 RootRun* root) {
  if (stride < width) {
    stride = width;
  }
  FillStack own{};
  const int capacity = width + height > 0 ? width + height : 1;
  Marking marking{map,   width, height,    stride, capacity, {scanPoints, scanValues},
                  false, &own,  kNoPixels, 0};
  marking.replay = replay;
  if (replay && root != nullptr) {
    marking.root = *root;
  }
  if (fills != nullptr) {
    marking.fills = fills;
  }
  const Point p0{candidate->firstArm.x1, candidate->firstArm.y1};
  const Point p3{candidate->secondArm.x2, candidate->secondArm.y2};
  const Point p4 = candidate->corner;
  const Segment towardsCorner{p0.x, p0.y, p4.x, p4.y};
  const Segment fromCorner{p4.x, p4.y, p3.x, p3.y};
  Segment rightGuess;
  Segment topGuess;
  ParallelSegment(towardsCorner, p3, &rightGuess);
  ParallelSegment(fromCorner, p0, &topGuess);

  Walk walkA{nullptr, nullptr};
  Walk walkB{nullptr, nullptr};
  if (!AllocateWalk(&walkA, capacity) || !AllocateWalk(&walkB, capacity)) {
    ReleaseWalk(&walkA);
    ReleaseWalk(&walkB);
    return ERR_NO_MEMORY;
  }
  // Both arms extended to the corner.
  const int nA = SampleWalk(&marking, p0, p4, walkA);
  const int nB = SampleWalk(&marking, p4, p3, walkB);
  MarkPhase(&marking, walkA, nA, walkB, nB, candidate->firstArm, topGuess);
  MarkPhase(&marking, walkB, nB, walkA, nA, candidate->secondArm, rightGuess);
  ReleaseWalk(&walkA);
  ReleaseWalk(&walkB);
  ReleaseFillStack(&own);
  if (replay && (marking.replayFailed || !marking.fillFlag)) {
    return ERR_NOT_FOUND;
  }
  if (changed != nullptr) {
    *changed = kNoPixels;
  }
  *fillFlag = marking.fillFlag;
  if (sampled != nullptr) {
    *sampled = marking.sampled;
  }
  if (components != nullptr) {
    *components = marking.components;
  }
  if (!replay && root != nullptr && marking.components == 1) {
    // The run through the first seed, as the fill found it: edge pixels or marks with gaps of
    // at most FILL_GAP background pixels.
    const uint8* row = map + static_cast<std::size_t>(marking.firstSeed.y) * stride;
    *root = RootRun{marking.firstSeed.y, marking.firstSeed.x, marking.firstSeed.x};
    for (int x = marking.firstSeed.x + 1, run = 0; x < width && run <= FILL_GAP; ++x) {
      run = row[x] == 0 ? run + 1 : 0;
      root->x1 = run == 0 ? x : root->x1;
    }
    for (int x = marking.firstSeed.x - 1, run = 0; x >= 0 && run <= FILL_GAP; --x) {
      run = row[x] == 0 ? run + 1 : 0;
      root->x0 = run == 0 ? x : root->x0;
    }
  }
  if (changed != nullptr && marking.fillFlag) {
    // A seed was read as an edge pixel, so it lies inside the image.
    *changed = marking.seeds;
    GrowOverMarks(map, width, height, stride, changed);
  }
  return OK;
}

}  // namespace

int MarkSymbolEdges(uint8* map, int width, int height, int stride, const SymbolCandidate* candidate,
                    Point* scanPoints, uint8* scanValues, bool* fillFlag, PixelBox* changed,
                    FillStack* fills, std::int64_t* sampled) {
  if (changed != nullptr) {
    *changed = kNoPixels;
  }
  return MarkOrReplay(map, width, height, stride, candidate, scanPoints, scanValues, false,
                      fillFlag, changed, fills, sampled, nullptr, nullptr);
}

namespace {

// Turns every MARK_VALUE of the n bytes at `row` into EDGE_VALUE, eight at a time: as EDGE_VALUE
// has every bit set, or-ing it into the marked bytes is the whole change.
void UnmarkRow(uint8* row, std::size_t n) {
  static_assert(EDGE_VALUE == 0xFF, "marks are turned back by setting every bit");
  constexpr std::uint64_t kBytes = 0x0101010101010101ULL;
  constexpr std::uint64_t marks = kBytes * MARK_VALUE;
  std::size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    std::uint64_t word;
    std::memcpy(&word, row + x, sizeof word);
    const std::uint64_t hits = ZeroBytes(word ^ marks);
    if (hits != 0) {
      word |= (hits >> 7) * 0xFF;  // 0xFF in each marked byte
      std::memcpy(row + x, &word, sizeof word);
    }
  }
  for (; x < n; ++x) {
    row[x] = row[x] == MARK_VALUE ? EDGE_VALUE : row[x];
  }
}

// Whether the n bytes at `row` hold only 0 and EDGE_VALUE, read eight at a time: those are the
// bytes whose every bit equals the one below it, so a word's seven lower bit pairs per byte
// are compared at once, and the differences are gathered over the row before one test.
bool OnlyEdgeOrBackground(const uint8* row, std::size_t n) {
  static_assert(EDGE_VALUE == 0xFF, "an edge byte has every bit set");
  constexpr std::uint64_t kUpper7 = 0xFEFEFEFEFEFEFEFEULL;  // the bits with one below them
  std::uint64_t differ = 0;
  std::size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    std::uint64_t word;
    std::memcpy(&word, row + x, sizeof word);
    differ |= word ^ (word << 1);
  }
  if ((differ & kUpper7) != 0) {
    return false;
  }
  for (; x < n; ++x) {
    if (row[x] != 0 && row[x] != EDGE_VALUE) {
      return false;
    }
  }
  return true;
}

// Gives the working map back the edge map's content in `box`: from the pristine copy, or, with
// none, by turning marks back into the edge pixels they were (a map of 0 and EDGE_VALUE only).
void Restore(uint8* workMap, const uint8* pristine, int stride, const PixelBox& box) {
  if (IsEmpty(box)) {
    return;
  }
  const auto rowBytes = static_cast<std::size_t>(box.x1 - box.x0 + 1);
  for (int y = box.y0; y <= box.y1; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                           static_cast<std::size_t>(box.x0);
    if (pristine != nullptr) {
      std::memcpy(workMap + at, pristine + at, rowBytes);
    } else {
      UnmarkRow(workMap + at, rowBytes);
    }
  }
}

// The box of the pixels of `value` in the map's width x height pixels.
PixelBox BoxOfValue(const uint8* map, int width, int height, int stride, uint8 value) {
  PixelBox box = kNoPixels;
  for (int y = 0; y < height; ++y) {
    IncludeRow(map + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), y, 0,
               width - 1, value, &box);
  }
  return box;
}

// Every candidate in turn in `workMap`, which holds the edge map when called and again on
// return. Each candidate gets it fresh by having the box its predecessor wrote restored (from
// `pristine`, or in place when that is null). Marks can only be in that box or in `present`,
// the box of the mark value in the edge map itself, so the far-side scans read nothing outside
// the two.
int TraceCandidates(const uint8* pixels, int width, int height, int stride, uint8* workMap,
                    const uint8* pristine, PixelBox present, const SymbolCandidate* candidates,
                    int count, TracedSymbol* out) {
  // The decode entry guarantees width + height fits in an int.
  const int capacity = width + height > 0 ? width + height : 1;
  Walk scan{nullptr, nullptr};
  if (!AllocateWalk(&scan, capacity)) {
    ReleaseWalk(&scan);
    return ERR_NO_MEMORY;
  }
  PixelBox changed = kNoPixels;

  // A crafted image (a checkerboard, Ls nested in Ls) offers candidates whose every fill spreads
  // over the whole image, so that even the few the stage is given would each cost all its
  // pixels. What one candidate costs is bounded by the points its marking scans read and by its
  // box of marks: the fills write only inside that box, the restore before the next candidate
  // copies just the box, and the far-side scans read only within it. Once those sum past
  // FIRST_STAGE_WORK_IMAGES images no further candidate is tried, which keeps the stage linear
  // in the pixels whatever the image: the rest of a candidate's work, its decode attempts, is
  // bounded by the largest symbol, and the candidates are capped in number by the locator in
  // proportion to the pixels. Over the real and scene images the candidate that decoded started
  // with at most 2.3 images spent.
  const std::int64_t budget =
      std::int64_t{FIRST_STAGE_WORK_IMAGES} * static_cast<std::int64_t>(width) * height;
  std::int64_t spent = 0;

  FillStack fills{};
  QuadMemo memo{};
  // Without room for it the far sides are traced along the lines themselves, as exactly.
  MarkIndex marksIndex{};
  MarkIndex* markIndex = AllocateMarkIndex(&marksIndex, width, height) ? &marksIndex : nullptr;
  // Whether the working map holds, beside the edge map's content, just the marks of one fill
  // from `root`: then a candidate whose scans would start their first fill in that run, and meet
  // no edge pixel outside those marks, would mark just those pixels again, and its marking is
  // replayed instead of undone and redone. On a crafted image whose edges form one net (a
  // checkerboard) that saves the fill over the whole image that every candidate would otherwise
  // repeat. Only in a map of 0 and EDGE_VALUE alone, where nothing else turns into marks.
  bool oneComponent = false;
  RootRun root{};
  int status = ERR_NOT_FOUND;
  for (int index = 0; index < count && spent <= budget; ++index) {
    const SymbolCandidate& c = candidates[index];
    const Point p0{c.firstArm.x1, c.firstArm.y1};
    const Point p3{c.secondArm.x2, c.secondArm.y2};
    const Point p4 = c.corner;

    bool fillFlag = false;
    std::int64_t sampled = 0;
    int replayed = ERR_NOT_FOUND;
    if (oneComponent) {
      PixelBox again = kNoPixels;
      replayed = MarkOrReplay(workMap, width, height, stride, &c, scan.points, scan.values, true,
                              &fillFlag, &again, &fills, &sampled, nullptr, &root);
      if (replayed == OK) {
        changed = again;
      }
    }
    if (replayed != OK) {
      Restore(workMap, pristine, stride, changed);
      int components = 0;
      if (MarkOrReplay(workMap, width, height, stride, &c, scan.points, scan.values, false,
                       &fillFlag, &changed, &fills, &sampled, &components, &root) != OK) {
        ReleaseFillStack(&fills);
        ReleaseMarkIndex(&marksIndex);
        Restore(workMap, pristine, stride, changed);
        ReleaseWalk(&scan);
        return ERR_NO_MEMORY;
      }
      oneComponent = pristine == nullptr && components == 1;
    }
    spent += sampled + BoxArea(changed);
    const PixelBox marks = Union(changed, present);
    if (replayed != OK) {
      marksIndex.ready = false;  // the map has new marks; a replay writes none
    }

    // Pass 1: the located arms with the sides fitted to the marks.
    Segment right[2];
    Segment top[2];
    int pairs = 0;
    FitOppositeSides(workMap, width, height, stride, MARK_VALUE, &c, right, top, 2, &pairs, &marks,
                     markIndex);
    bool decoded = false;
    for (int j = 0; j < pairs && !decoded; ++j) {
      status = DecodeFromBorders(c.firstArm, c.secondArm, right[j], top[j], pixels, width, height,
                                 stride, out, &memo);
      decoded = status == OK;
    }
    if (decoded) {
      break;
    }
    if (!fillFlag) {
      continue;
    }

    // The arms re-fitted to the outermost marks along them, both running from the corner.
    Segment armA{p4.x, p4.y, p0.x, p0.y};
    Segment armB{p4.x, p4.y, p3.x, p3.y};
    if (RefineArm(&armA, armB, workMap, width, height, stride, &marks, markIndex) != OK ||
        RefineArm(&armB, armA, workMap, width, height, stride, &marks, markIndex) != OK) {
      continue;
    }
    SymbolCandidate refined = c;
    refined.firstArm = Segment{armA.x2, armA.y2, armA.x1, armA.y1};
    refined.secondArm = armB;
    // Refined arms that do not meet leave no corner: nothing more to try on this candidate.
    if (IntersectLines(armA, armB, &refined.corner) != OK) {
      continue;
    }

    // Pass 2: refined arms with sides fitted to them, each followed by the located arms.
    Segment right2[2];
    Segment top2[2];
    int pairs2 = 0;
    FitOppositeSides(workMap, width, height, stride, MARK_VALUE, &refined, right2, top2, 2, &pairs2,
                     &marks, markIndex);
    for (int j = 0; j < pairs2 && !decoded; ++j) {
      status = DecodeFromBorders(refined.firstArm, refined.secondArm, right2[j], top2[j], pixels,
                                 width, height, stride, out, &memo);
      if (status != OK) {
        status = DecodeFromBorders(c.firstArm, c.secondArm, right2[j], top2[j], pixels, width,
                                   height, stride, out, &memo);
      }
      decoded = status == OK;
    }
    // Pass 3: refined arms with the first pass's sides.
    for (int j = 0; j < pairs && !decoded; ++j) {
      status = DecodeFromBorders(refined.firstArm, refined.secondArm, right[j], top[j], pixels,
                                 width, height, stride, out, &memo);
      decoded = status == OK;
    }
    if (decoded) {
      break;
    }
  }

  ReleaseFillStack(&fills);
  ReleaseMarkIndex(&marksIndex);
  Restore(workMap, pristine, stride, changed);
  ReleaseWalk(&scan);
  return status;
}

}  // namespace

int DecodeByTracing(const uint8* pixels, int width, int height, int stride, const uint8* edgeMap,
                    const SymbolCandidate* candidates, int count, TracedSymbol* out) {
  if (pixels == nullptr || edgeMap == nullptr || candidates == nullptr || count <= 0) {
    return ERR_NOT_FOUND;
  }
  if (stride < width) {
    stride = width;
  }
  const std::size_t mapBytes = static_cast<std::size_t>(height) * static_cast<std::size_t>(stride);
  auto* workMap = static_cast<uint8*>(DmAlloc(mapBytes));
  if (workMap == nullptr) {
    return ERR_NOT_FOUND;
  }
  std::memcpy(workMap, edgeMap, mapBytes);
  const int status = TraceCandidates(pixels, width, height, stride, workMap, edgeMap,
                                     BoxOfValue(edgeMap, width, height, stride, MARK_VALUE),
                                     candidates, count, out);
  DmFree(workMap);
  return status;
}

int DecodeByTracingInPlace(const uint8* pixels, int width, int height, int stride, uint8* edgeMap,
                           const SymbolCandidate* candidates, int count, TracedSymbol* out) {
  if (pixels == nullptr || edgeMap == nullptr || candidates == nullptr || count <= 0) {
    return ERR_NOT_FOUND;
  }
  if (stride < width) {
    stride = width;
  }
  // Marks are undone in place only where each stands for an edge pixel: in a map of 0 and
  // EDGE_VALUE alone. Any other map is worked on in a copy.
  for (int y = 0; y < height; ++y) {
    const uint8* row = edgeMap + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    if (!OnlyEdgeOrBackground(row, static_cast<std::size_t>(width))) {
      return DecodeByTracing(pixels, width, height, stride, edgeMap, candidates, count, out);
    }
  }
  return TraceCandidates(pixels, width, height, stride, edgeMap, nullptr, kNoPixels, candidates,
                         count, out);
}

}  // namespace dm
