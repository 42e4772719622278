// The contour stage's driver: one binarisation, components of both polarities at full
// resolution and on maps dilated by 2, 4 and 8 (where the dots of a dotted symbol merge), a
// quadrilateral for the most promising components of each, and the best of all quadrilaterals
// handed to the quad reader in turn. Every step is bounded by a pass over its map, by the
// candidate cap or by the budget of the reader's work, so a blank or cluttered image costs
// little more than its binarisation.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "contour/contour.h"
#include "contour/contour_steps.h"
#include "foundation/alloc.h"
#include "foundation/geometry.h"

namespace dm {

namespace {

// Above this many pixels a component reaching all four borders is not walked at full
// resolution: on a megapixel of small squares or text-like marks the paper around them is such
// a component, and walking it costs a pass over the image each time; the dilated maps still give
// the outline of anything that fills the image (a symbol without a quiet zone), for a quarter of
// the walk or less.
constexpr std::int64_t kGroundPixels = 512 * 512;

// The most promising components of one map and polarity, kept while they stream past.
struct Shortlist {
  ContourComponent* items;
  double* scores;
  int count;
  int capacity;
  int scale;
  int width;  // the map's, in cells
  int height;
};

void Shortlisted(void* context, const ContourComponent& c) {
  auto* list = static_cast<Shortlist*>(context);
  const std::int64_t bw = static_cast<std::int64_t>(c.x1 - c.x0 + 1) * list->scale;
  const std::int64_t bh = static_cast<std::int64_t>(c.y1 - c.y0 + 1) * list->scale;
  const std::int64_t big = bw > bh ? bw : bh;
  const std::int64_t small = bw < bh ? bw : bh;
  const double area = static_cast<double>(c.area) * list->scale * list->scale;
  // A 10 x 10 symbol of 1.5-pixel modules is 15 pixels wide; an 8-row rectangle 12 pixels high.
  if (big < 12 || small < 7 || area < 40.0) {
    return;
  }
  // At full resolution, a component reaching all four borders and covering most of the image
  // is the ground around everything else (a symbol's ink covers about half of it even when it
  // fills the image); walking it would cost a pass over the image for nothing.
  // On a large image any component reaching all four borders is left to the dilated maps
  // (kGroundPixels).
  if (list->scale == 1 && c.x0 == 0 && c.y0 == 0 && c.x1 == list->width - 1 &&
      c.y1 == list->height - 1 &&
      (static_cast<double>(c.area) > 0.7 * static_cast<double>(list->width) * list->height ||
       static_cast<std::int64_t>(list->width) * list->height > kGroundPixels)) {
    return;
  }
  double score = std::log(area);
  if (list->scale == 1) {
    // Modules make many runs per row; a blob or a stroke makes one or two.
    const double perRow = static_cast<double>(c.runs) / static_cast<double>(c.y1 - c.y0 + 1);
    score += 0.5 * (perRow < 6.0 ? perRow : 6.0);
  }
  // A min-heap on the score: its root is the weakest entry, the one a better component evicts.
  int i;
  if (list->count < list->capacity) {
    i = list->count++;
    while (i > 0 && list->scores[(i - 1) / 2] > score) {
      list->items[i] = list->items[(i - 1) / 2];
      list->scores[i] = list->scores[(i - 1) / 2];
      i = (i - 1) / 2;
    }
  } else {
    if (score <= list->scores[0]) {
      return;
    }
    i = 0;
    for (;;) {
      const int l = 2 * i + 1;
      if (l >= list->count) {
        break;
      }
      const int m = l + 1 < list->count && list->scores[l + 1] < list->scores[l] ? l + 1 : l;
      if (list->scores[m] >= score) {
        break;
      }
      list->items[i] = list->items[m];
      list->scores[i] = list->scores[m];
      i = m;
    }
  }
  list->items[i] = c;
  list->scores[i] = score;
}

struct Collected {
  ContourQuad* quads;
  int count;
  int capacity;
};

int CollectLevel(const ContourLevel& level, const ContourLevel& full, Shortlist* lists,
                 ContourScratch* scratch, Collected* out) {
  for (int k = 0; k < 2; ++k) {
    lists[k].count = 0;
    lists[k].scale = level.scale;
    lists[k].width = level.width;
    lists[k].height = level.height;
  }
  const int status = StreamBothKinds(level.map, level.width, level.height, Shortlisted, &lists[0],
                                     Shortlisted, &lists[1]);
  if (status != OK) {
    return status;
  }
  for (int k = 0; k < 2; ++k) {
    const uint8 kind = k == 0 ? CONTOUR_DARK : CONTOUR_LIGHT;
    for (int i = 0; i < lists[k].count && out->count < out->capacity; ++i) {
      ContourQuad quad;
      if (FitComponentQuad(level, full, kind, lists[k].items[i], scratch, &quad) == OK) {
        out->quads[out->count++] = quad;
      }
    }
  }
  return OK;
}

// How near b's corners must come to a's for NearlySame: about a module of the largest
// symbols; a looser match would drop a better fit of the same outline behind a worse one that
// scored higher. A property of a alone, found once for all the quadrilaterals it meets.
double NearTolerance(const ContourQuad& a) {
  double span = 0.0;
  for (int k = 0; k < 4; ++k) {
    const double d =
        std::hypot(a.quad.x[(k + 1) % 4] - a.quad.x[k], a.quad.y[(k + 1) % 4] - a.quad.y[k]);
    span = d > span ? d : span;
  }
  return std::max(2.0, 0.012 * span);
}

// tol is NearTolerance(a).
bool NearlySame(const ContourQuad& a, const ContourQuad& b, double tol) {
  if (a.lightOnDark != b.lightOnDark) {
    return false;
  }
  for (int k = 0; k < 4; ++k) {
    double nearest = 1e300;
    for (int m = 0; m < 4; ++m) {
      nearest = std::min(nearest, std::hypot(a.quad.x[k] - b.quad.x[m], a.quad.y[k] - b.quad.y[m]));
    }
    if (nearest > tol) {
      return false;
    }
  }
  return true;
}

bool SameCorners(const ContourQuad& a, const ContourQuad& b) {
  if (a.lightOnDark != b.lightOnDark) {
    return false;
  }
  for (int k = 0; k < 4; ++k) {
    double nearest = 1e300;
    for (int m = 0; m < 4; ++m) {
      nearest = std::min(nearest, std::hypot(a.quad.x[k] - b.quad.x[m], a.quad.y[k] - b.quad.y[m]));
    }
    if (nearest > 0.5) {
      return false;
    }
  }
  return true;
}

// The quad reader's allowance for one symbol, in grey samples. The third stage read 271 symbols
// of the corpus and the scene set through it, at a median of 95 thousand and a 90th percentile
// of 0.95 million; the heaviest are large bent symbols read on their followed grids from the
// first quadrilateral, up to 8.3 million (a 0.28 megapixel image, where the fit is the best
// there is), which is why the allowance stays this large: what keeps an image of nothing cheap
// is what a quadrilateral earns of it, below. A rack of 96 symbols took 4.1 million in all. One
// more sample for every four pixels lets a larger image hold more clutter before its symbol;
// the samples of a large image's reads cost more each (they fall further apart in memory), some
// 30 ns against 10 to 15 at one megapixel.
constexpr std::int64_t kReadBudgetBase = 8000000;

// The allowance of one quadrilateral that looks little like a symbol: one whose fit scored below
// kWeakQuadScore (its hull fills its outline poorly, or no finder shows along two sides), or the
// image's own outline when nothing says the image is the symbol. Over the corpus and the scene set
// the reads of such quadrilaterals took at most 71 thousand samples (the image's outline 15
// thousand, a fit scoring 0.78 71 thousand), and the next weakest, up to a score of 4.5, 171
// thousand; the heavy reads (bent symbols, 3 to 8.3 million) all came from fits scoring 5 and more.
// On hostile images of a megapixel the weak ones were where the budget went: a checkerboard of
// 16-pixel squares gives two fits scoring 2.3 that cost 2.9 million each, nested Ls the image's
// outline in both polarities, 5.4 and 2.9 million. The allowance keeps a margin over the evidence:
// the same scenes drawn 1.6 times larger need more (a bent one read at 0.2 to 0.4 million), and a
// read may overrun it by its last step.
constexpr std::int64_t kWeakQuadBudget = 400000;
constexpr double kWeakQuadScore = 4.0;
// The image's own outline, when nothing says the image is the symbol: its reads that found a
// symbol over the corpus and the scene set took at most 15 thousand samples, while on a megapixel
// of nested Ls each polarity's outline spent the weak allowance and more (some 8 ms each).
constexpr std::int64_t kOutlineBudget = 100000;

// Quadrilaterals whose reads gave up on a symbol with its fixed patterns in place and its data
// beyond repair, since the last symbol read, after which the image is taken for one of tiled
// damaged symbols or of imitations and no more are read. Over the corpus and the scene set one
// read gave up so (and the next quadrilateral read the symbol); on an image tiled with a damaged
// symbol each of the 20 reads the cap allows gives up, at some 130 thousand samples each.
constexpr int kMaxGivenUp = 3;

// The image's outline candidates: two per polarity.
constexpr int kOutlineQuads = 4;

double LongestSide(const QuadF& q) {
  double span = 0.0;
  for (int k = 0; k < 4; ++k) {
    span = std::max(span, std::hypot(q.x[(k + 1) % 4] - q.x[k], q.y[(k + 1) % 4] - q.y[k]));
  }
  return span;
}

// About a module of a small symbol, plus the pixel a fit may be off.
double EdgeReach(const QuadF& q) {
  return 2.0 + 0.08 * LongestSide(q);
}

// The axis-aligned box around a quadrilateral.
struct QuadBox {
  double minX, maxX, minY, maxY;
};

QuadBox BoxOf(const QuadF& q) {
  QuadBox b{q.x[0], q.x[0], q.y[0], q.y[0]};
  for (int k = 1; k < 4; ++k) {
    b.minX = std::min(b.minX, q.x[k]);
    b.maxX = std::max(b.maxX, q.x[k]);
    b.minY = std::min(b.minY, q.y[k]);
    b.maxY = std::max(b.maxY, q.y[k]);
  }
  return b;
}

// Whether q reaches every edge of the image, within the pixel or two a fit may be off.
bool SpansTheImage(const GrayView& grey, const QuadF& q) {
  const QuadBox b = BoxOf(q);
  return b.minX <= 2.0 && b.minY <= 2.0 && b.maxX >= grey.width - 2.0 &&
         b.maxY >= grey.height - 2.0;
}

bool NearTheEdge(const GrayView& grey, const QuadF& q) {
  const double reach = EdgeReach(q);
  for (int k = 0; k < 4; ++k) {
    if (q.x[k] < reach || q.y[k] < reach || q.x[k] > grey.width - reach ||
        q.y[k] > grey.height - reach) {
      return true;
    }
  }
  return false;
}

// Reads quadrilaterals near the image's edge on a window of the image with the ground's grey
// wherever the window leaves the image; the window's block is kept for the next such read.
struct EdgeReader {
  const GrayView& grey;
  QuadReadFn read;
  CountedQuadReadFn counted;
  std::int64_t* work;
  const std::int64_t* limit;
  uint8* window;
  std::size_t capacity;
  uint8 levels[2];  // the ground of dark and of light modules: light paper, dark paper
  bool levelsKnown;
};

// The 95th and the 5th percentile of the image's grey: its paper and its ink, whatever the
// polarity.
void FindGroundLevels(EdgeReader* r) {
  // Every row of a small image, enough rows of a large one for a million samples.
  const std::int64_t pixels = static_cast<std::int64_t>(r->grey.width) * r->grey.height;
  const int step = static_cast<int>(std::min<std::int64_t>(1 + pixels / (1 << 20), 1 << 16));
  std::uint32_t histogram[256] = {};
  std::uint64_t sampled = 0;
  for (int y = 0; y < r->grey.height; y += step) {
    const uint8* row =
        r->grey.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(r->grey.stride);
    for (int x = 0; x < r->grey.width; ++x) {
      ++histogram[row[x]];
    }
    sampled += static_cast<std::uint64_t>(r->grey.width);
  }
  std::uint64_t seen = 0;
  int low = -1;
  int high = 255;
  for (int v = 0; v < 256; ++v) {
    seen += histogram[v];
    if (low < 0 && seen * 20 >= sampled) {
      low = v;
    }
    if (seen * 20 >= sampled * 19) {
      high = v;
      break;
    }
  }
  r->levels[0] = static_cast<uint8>(high);
  r->levels[1] = static_cast<uint8>(low < 0 ? 0 : low);
  r->levelsKnown = true;
}

// How far the reads of one quadrilateral may take the work: the whole budget, or for one that
// looks little like a symbol the work so far and a small allowance.
std::int64_t ReadLimit(const GrayView& grey, const ContourQuad& quad, bool ofOutline,
                       bool imageIsSymbol, std::int64_t work, std::int64_t budget) {
  std::int64_t allowance = 0;
  if (ofOutline) {
    if (imageIsSymbol) {
      return budget;
    }
    allowance = kOutlineBudget;
  } else if (quad.score < kWeakQuadScore) {
    allowance = kWeakQuadBudget;
  } else if (!imageIsSymbol && quad.lightOnDark && SpansTheImage(grey, quad.quad)) {
    // A light fit spanning the image is most likely its paper, around marks of any kind; a
    // symbol filling the image with no quiet zone shows dark on light far more often.
    allowance = kWeakQuadBudget;
  } else {
    return budget;
  }
  return std::min(budget, work + allowance);
}

int ReadWithMargin(EdgeReader* r, const QuadF& q, bool lightOnDark, ContourSymbol* out) {
  if (!r->levelsKnown) {
    FindGroundLevels(r);
  }
  const GrayView& g = r->grey;
  // A quiet zone of a module or two, as the reader would find it around a printed symbol.
  // No wider than a few hundred pixels, whatever the quadrilateral: the window stays a small
  // multiple of the image and its coordinates well inside an int.
  const double margin = std::min(1.5 * EdgeReach(q), 256.0);
  const auto [minX, maxX, minY, maxY] = BoxOf(q);
  // Within the image grown by the margin on every side: the quad reader sees no more of it.
  const double lo = -margin;
  const double hiX = g.width + margin;
  const double hiY = g.height + margin;
  if (!(minX > lo - 1.0 && minY > lo - 1.0 && maxX < hiX + 1.0 && maxY < hiY + 1.0)) {
    return ERR_NOT_FOUND;
  }
  const int x0 = static_cast<int>(std::floor(std::max(lo, minX - margin)));
  const int y0 = static_cast<int>(std::floor(std::max(lo, minY - margin)));
  const int x1 = static_cast<int>(std::ceil(std::min(hiX, maxX + margin)));
  const int y1 = static_cast<int>(std::ceil(std::min(hiY, maxY + margin)));
  const int ww = x1 - x0;
  const int wh = y1 - y0;
  if (ww < 1 || wh < 1) {
    return ERR_NOT_FOUND;
  }
  const std::uint64_t wanted = static_cast<std::uint64_t>(ww) * static_cast<std::uint64_t>(wh);
  if (wanted > static_cast<std::uint64_t>(SIZE_MAX / 4)) {
    return ERR_NOT_FOUND;  // beyond what a 32-bit address space could hold beside the image
  }
  const std::size_t bytes = static_cast<std::size_t>(wanted);
  if (bytes > r->capacity) {
    DmFree(r->window);
    r->window = static_cast<uint8*>(DmAlloc(bytes));
    r->capacity = r->window != nullptr ? bytes : 0;
    if (r->window == nullptr) {
      return ERR_NO_MEMORY;
    }
  }
  const uint8 ground = r->levels[lightOnDark ? 1 : 0];
  for (int y = 0; y < wh; ++y) {
    uint8* row = r->window + static_cast<std::size_t>(y) * static_cast<std::size_t>(ww);
    const int iy = y0 + y;
    if (iy < 0 || iy >= g.height) {
      std::memset(row, ground, static_cast<std::size_t>(ww));
      continue;
    }
    const uint8* src = g.pixels + static_cast<std::size_t>(iy) * static_cast<std::size_t>(g.stride);
    // The window's columns left of the image, in it, and right of it.
    const int inFrom = std::max(0, -x0);
    const int inTo = std::min(ww, g.width - x0);
    if (inFrom >= inTo) {
      std::memset(row, ground, static_cast<std::size_t>(ww));
      continue;
    }
    std::memset(row, ground, static_cast<std::size_t>(inFrom));
    std::memcpy(row + inFrom, src + (x0 + inFrom), static_cast<std::size_t>(inTo - inFrom));
    std::memset(row + inTo, ground, static_cast<std::size_t>(ww - inTo));
  }
  QuadF moved = q;
  for (int k = 0; k < 4; ++k) {
    moved.x[k] -= x0;
    moved.y[k] -= y0;
  }
  const GrayView window{r->window, ww, wh, ww};
  const int status = r->counted != nullptr
                         ? r->counted(window, moved, lightOnDark, out, r->work, *r->limit)
                         : r->read(window, moved, lightOnDark, out);
  if (status == OK) {
    for (int k = 0; k < 4; ++k) {
      out->cornerX[k] += x0;
      out->cornerY[k] += y0;
    }
  }
  return status;
}

// The share of `kind` among the cells from (x, y) in steps of (dx, dy), n of them.
double InkShare(const uint8* map, int width, uint8 kind, int x, int y, int dx, int dy, int n) {
  int ink = 0;
  for (int i = 0; i < n; ++i) {
    const std::size_t at = static_cast<std::size_t>(y + i * dy) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x + i * dx);
    ink += (map[at] & kind) != 0 ? 1 : 0;
  }
  return n > 0 ? static_cast<double>(ink) / n : 0.0;
}

// Whether two adjacent sides of the rectangle (inclusive cells) are mostly ink, as a finder's
// solid L is, and the two others are not, as its clock tracks are not: without that, ink
// spanning the whole image is clutter, or the paper around it, not a symbol filling it.
bool FinderAlong(const uint8* map, int width, uint8 kind, int x0, int y0, int x1, int y1) {
  const int across = x1 - x0 + 1;
  const int down = y1 - y0 + 1;
  // Top, right, bottom, left: clockwise, so that sides k and k + 1 meet.
  const double share[4] = {InkShare(map, width, kind, x0, y0, 1, 0, across),
                           InkShare(map, width, kind, x1, y0, 0, 1, down),
                           InkShare(map, width, kind, x0, y1, 1, 0, across),
                           InkShare(map, width, kind, x0, y0, 0, 1, down)};
  for (int k = 0; k < 4; ++k) {
    if (share[k] >= 0.6 && share[(k + 1) % 4] >= 0.6 && share[(k + 2) % 4] <= 0.8 &&
        share[(k + 3) % 4] <= 0.8) {
      return true;
    }
  }
  return false;
}

}  // namespace

int ContourCandidateCap(int width, int height) {
  if (width <= 0 || height <= 0) {
    return 64;
  }
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  return static_cast<int>(16 + pixels / 262144);
}

int ContourCandidateCapFor(int width, int height, int maxSymbols) {
  if (maxSymbols <= 1 || width <= 0 || height <= 0) {
    return ContourCandidateCap(width, height);
  }
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  // The stage's working lists hold eight times the cap; keep them well inside an int.
  return static_cast<int>(std::min<std::int64_t>(64 + pixels / 4096, 1 << 20));
}

int ImageOutlineQuads(const uint8* map, int width, int height, bool imageIsSymbol,
                      ContourQuad* out) {
  if (map == nullptr || out == nullptr || width <= 0 || height <= 0) {
    return 0;
  }
  // The bounding box of each kind, in one pass.
  int x0[2] = {width, width};
  int x1[2] = {-1, -1};
  int y0[2] = {height, height};
  int y1[2] = {-1, -1};
  for (int y = 0; y < height; ++y) {
    const uint8* row = map + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int k = 0; k < 2; ++k) {
      const uint8 kind = k == 0 ? CONTOUR_DARK : CONTOUR_LIGHT;
      int first = 0;
      while (first < width && (row[first] & kind) == 0) {
        ++first;
      }
      if (first == width) {
        continue;
      }
      int last = width - 1;
      while ((row[last] & kind) == 0) {
        --last;
      }
      x0[k] = std::min(x0[k], first);
      x1[k] = std::max(x1[k], last);
      y0[k] = std::min(y0[k], y);
      y1[k] = y;
    }
  }
  int n = 0;
  const double w = width;
  const double h = height;
  for (int k = 0; k < 2; ++k) {
    if (x1[k] < 0) {
      continue;
    }
    const bool light = k == 1;
    if (!imageIsSymbol && !FinderAlong(map, width, k == 0 ? CONTOUR_DARK : CONTOUR_LIGHT, x0[k],
                                       y0[k], x1[k], y1[k])) {
      continue;
    }
    out[n++] = ContourQuad{QuadF{{0.0, w, w, 0.0}, {0.0, 0.0, h, h}}, light, 1, 0.0};
    if (x0[k] > 0 || y0[k] > 0 || x1[k] < width - 1 || y1[k] < height - 1) {
      const double l = x0[k];
      const double r = x1[k] + 1.0;
      const double t = y0[k];
      const double b = y1[k] + 1.0;
      // The rectangle the ink spans is the closer guess: the margin is the image's, not the
      // symbol's.
      out[n] = out[n - 1];
      out[n - 1] = ContourQuad{QuadF{{l, r, r, l}, {t, t, b, b}}, light, 1, 0.0};
      ++n;
    }
  }
  return n;
}

int FindContourQuads(const GrayView& grey, int maxQuads, ContourQuad* quads, int* count) {
  return FindContourQuadsAndOutline(grey, maxQuads, false, quads, count, nullptr, nullptr);
}

int FindContourQuadsAndOutline(const GrayView& grey, int maxQuads, bool imageIsSymbol,
                               ContourQuad* quads, int* count, ContourQuad* imageQuads,
                               int* imageCount) {
  if (imageCount != nullptr) {
    *imageCount = 0;
  }
  if (grey.pixels == nullptr || quads == nullptr || count == nullptr || maxQuads <= 0 ||
      grey.width <= 0 || grey.height <= 0 || grey.stride < grey.width) {
    return ERR_BAD_ARG;
  }
  *count = 0;
  if (maxQuads > (1 << 20)) {
    maxQuads = 1 << 20;
  }
  const int w = grey.width;
  const int h = grey.height;
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  auto* map = static_cast<uint8*>(DmAlloc(pixels));
  if (map == nullptr) {
    return ERR_NO_MEMORY;
  }
  bool anyContrast = false;
  int status = BinarizeForContours(grey, map, &anyContrast);
  if (status != OK || !anyContrast) {
    DmFree(map);
    return status;
  }
  if (imageQuads != nullptr && imageCount != nullptr) {
    *imageCount = ImageOutlineQuads(map, w, h, imageIsSymbol, imageQuads);
  }
  // Four maps and two polarities each; every shortlist as long as the final list.
  const std::size_t perList = static_cast<std::size_t>(maxQuads);
  Collected all{static_cast<ContourQuad*>(DmAlloc(8 * perList * sizeof(ContourQuad))), 0,
                8 * maxQuads};
  auto* listBlock = static_cast<unsigned char*>(
      DmAlloc(2 * perList * (sizeof(ContourComponent) + sizeof(double))));
  ContourScratch scratch;
  // The walk's pending cells stay within about a sixteenth of a byte per pixel.
  const std::size_t stackLimit = 4096 + pixels / 128;
  const bool scratchOk =
      ContourScratchInit(&scratch, h, static_cast<int>(std::min<std::size_t>(stackLimit, 1 << 28)));
  if (all.quads == nullptr || listBlock == nullptr || !scratchOk) {
    DmFree(all.quads);
    DmFree(listBlock);
    if (scratchOk) {
      ContourScratchRelease(&scratch);
    }
    DmFree(map);
    return ERR_NO_MEMORY;
  }
  // One shortlist for each polarity: the components, then their scores.
  auto* items = reinterpret_cast<ContourComponent*>(listBlock);
  auto* scores = reinterpret_cast<double*>(listBlock + 2 * perList * sizeof(ContourComponent));
  Shortlist list[2] = {{items, scores, 0, maxQuads, 1, w, h},
                       {items + perList, scores + perList, 0, maxQuads, 1, w, h}};
  const ContourLevel full{map, w, h, 1};
  status = CollectLevel(full, full, list, &scratch, &all);
  // Each dilated map is the previous one dilated by 2, so each costs a quarter of the last.
  ContourLevel previous = full;
  for (int factor = 2; factor <= 8 && status == OK; factor *= 2) {
    const int lw = (previous.width + 1) / 2;
    const int lh = (previous.height + 1) / 2;
    if (lw < 4 || lh < 4) {
      break;
    }
    auto* dilated =
        static_cast<uint8*>(DmAlloc(static_cast<std::size_t>(lw) * static_cast<std::size_t>(lh)));
    if (dilated == nullptr) {
      status = ERR_NO_MEMORY;
      break;
    }
    DilateMap(previous.map, previous.width, previous.height, 2, dilated);
    if (previous.map != map) {
      DmFree(previous.map);
    }
    previous = ContourLevel{dilated, lw, lh, factor};
    status = CollectLevel(previous, full, list, &scratch, &all);
  }
  if (previous.map != map) {
    DmFree(previous.map);
  }
  ContourScratchRelease(&scratch);
  DmFree(listBlock);
  DmFree(map);
  if (status == OK) {
    // Ties fall to the position, so the order never depends on the sort's own choices.
    std::sort(all.quads, all.quads + all.count, [](const ContourQuad& a, const ContourQuad& b) {
      if (a.score != b.score) {
        return a.score > b.score;
      }
      if (a.quad.y[0] != b.quad.y[0]) {
        return a.quad.y[0] < b.quad.y[0];
      }
      if (a.quad.x[0] != b.quad.x[0]) {
        return a.quad.x[0] < b.quad.x[0];
      }
      return a.scale < b.scale;
    });
    for (int i = 0; i < all.count && *count < maxQuads; ++i) {
      bool repeated = false;
      const double tol = NearTolerance(all.quads[i]);
      for (int j = 0; j < *count && !repeated; ++j) {
        repeated = NearlySame(all.quads[i], quads[j], tol);
      }
      if (!repeated) {
        quads[(*count)++] = all.quads[i];
      }
    }
  }
  DmFree(all.quads);
  return status;
}

int DecodeByContoursWith(const GrayView& grey, QuadReadFn read, int maxSymbols,
                         ContourSymbol* symbols, int* count) {
  ContourOptions options;
  options.maxSymbols = maxSymbols;
  return DecodeByContoursWith(grey, read, options, symbols, count);
}

namespace {

// The stage's reads, with `read` or with `counted` (the other null); with `counted` the reads stop
// once their work reaches the budget.
int DecodeWith(const GrayView& grey, QuadReadFn read, CountedQuadReadFn counted,
               const ContourOptions& options, ContourSymbol* symbols, int* count) {
  const int maxSymbols = options.maxSymbols;
  if ((read == nullptr) == (counted == nullptr) || symbols == nullptr || count == nullptr ||
      maxSymbols <= 0) {
    return ERR_BAD_ARG;
  }
  *count = 0;
  const int cap = ContourCandidateCapFor(grey.width, grey.height, maxSymbols);
  // The components' quadrilaterals and, before or after them, the image's outline.
  auto* quads = static_cast<ContourQuad*>(
      DmAlloc((static_cast<std::size_t>(cap) + kOutlineQuads) * sizeof(ContourQuad)));
  if (quads == nullptr) {
    return ERR_NO_MEMORY;
  }
  ContourQuad* found = quads + (options.imageIsSymbol ? kOutlineQuads : 0);
  int foundCount = 0;
  ContourQuad outline[kOutlineQuads];
  int outlineCount = 0;
  int status = FindContourQuadsAndOutline(grey, cap, options.imageIsSymbol, found, &foundCount,
                                          outline, &outlineCount);
  if (status != OK) {
    DmFree(quads);
    return status;
  }
  int total = foundCount;
  int groupStart = 0;  // where the second group begins
  if (options.imageIsSymbol) {
    std::memmove(quads + outlineCount, found,
                 static_cast<std::size_t>(foundCount) * sizeof(ContourQuad));
    std::memcpy(quads, outline, static_cast<std::size_t>(outlineCount) * sizeof(ContourQuad));
    groupStart = outlineCount;
  } else {
    std::memcpy(quads + foundCount, outline,
                static_cast<std::size_t>(outlineCount) * sizeof(ContourQuad));
    groupStart = foundCount;
  }
  total += outlineCount;
  std::int64_t work = 0;
  std::int64_t workBudget = ContourReadBudget(grey.width, grey.height);
  std::int64_t readLimit = workBudget;  // this quadrilateral's: the budget or less
  EdgeReader edge{grey, read, counted, &work, &readLimit, nullptr, 0, {0, 0}, false};
  status = ERR_NOT_FOUND;
  // Every read, again near the edge too, comes out of the cap, so an image cluttered to its
  // edges costs no more reads than that; the image's outline keeps its share (a read and one
  // on a margin for each) however many components come before it.
  const int outlineFrom = options.imageIsSymbol ? 0 : foundCount;
  const int outlineTo = outlineFrom + outlineCount;
  const int outlineBudget = std::min(2 * outlineCount, cap / 2);
  int reads = 0;
  int outlineReads = 0;
  int givenUp = 0;
  for (int i = 0; i < total && *count < maxSymbols; ++i) {
    const bool ofOutline = i >= outlineFrom && i < outlineTo;
    int* spent = ofOutline ? &outlineReads : &reads;
    const int budget = ofOutline ? outlineBudget : cap - outlineBudget;
    if (*spent >= budget) {
      continue;
    }
    const QuadF& q = quads[i].quad;
    // A quadrilateral of the second group that the first already held was tried there. Only
    // the same corners count: a fit a pixel off the image's outline can fail where the outline
    // itself reads.
    bool known = false;
    for (int j = 0; j < groupStart && i >= groupStart && !known; ++j) {
      known = SameCorners(quads[i], quads[j]);
    }
    const double cx = (q.x[0] + q.x[1] + q.x[2] + q.x[3]) / 4;
    const double cy = (q.y[0] + q.y[1] + q.y[2] + q.y[3]) / 4;
    for (int s = 0; s < *count && !known; ++s) {
      known = InsideConvexQuad(symbols[s].cornerX, symbols[s].cornerY, cx, cy);
    }
    if (known) {
      continue;
    }
    if (work >= workBudget) {
      break;
    }
    readLimit = ReadLimit(grey, quads[i], ofOutline, options.imageIsSymbol, work, workBudget);
    ContourSymbol symbol;
    std::memset(&symbol, 0, sizeof(symbol));
    int readStatus = counted != nullptr
                         ? counted(grey, q, quads[i].lightOnDark, &symbol, &work, readLimit)
                         : read(grey, q, quads[i].lightOnDark, &symbol);
    ++*spent;
    if (readStatus == ERR_NOT_FOUND && *spent < budget && work < readLimit &&
        NearTheEdge(grey, q)) {
      ++*spent;
      std::memset(&symbol, 0, sizeof(symbol));
      readStatus = ReadWithMargin(&edge, q, quads[i].lightOnDark, &symbol);
    }
    if (readStatus == ERR_NOT_FOUND && symbol.rows > 0 && ++givenUp >= kMaxGivenUp) {
      break;
    }
    if (readStatus == OK) {
      givenUp = 0;
      symbols[(*count)++] = symbol;
      // Each symbol found earns the next one the allowance of a first: a rack of symbols is
      // read to its last while an image of nothing stays within the budget.
      workBudget = std::max(workBudget, work + kReadBudgetBase);
    } else if (readStatus == ERR_NO_MEMORY) {
      status = ERR_NO_MEMORY;
      break;
    }
  }
  DmFree(edge.window);
  DmFree(quads);
  return *count > 0 ? OK : status;
}

}  // namespace

std::int64_t ContourReadBudget(int width, int height) {
  const std::int64_t pixels =
      width > 0 && height > 0 ? static_cast<std::int64_t>(width) * height : 0;
  return kReadBudgetBase + pixels / 4;
}

int DecodeByContoursWith(const GrayView& grey, QuadReadFn read, const ContourOptions& options,
                         ContourSymbol* symbols, int* count) {
  if (read == nullptr) {
    return ERR_BAD_ARG;
  }
  return DecodeWith(grey, read, nullptr, options, symbols, count);
}

int DecodeByContoursCounted(const GrayView& grey, CountedQuadReadFn read,
                            const ContourOptions& options, ContourSymbol* symbols, int* count) {
  if (read == nullptr) {
    return ERR_BAD_ARG;
  }
  return DecodeWith(grey, nullptr, read, options, symbols, count);
}

void ReleaseContourSymbols(ContourSymbol* symbols, int count) {
  if (symbols == nullptr) {
    return;
  }
  for (int i = 0; i < count; ++i) {
    DmFree(symbols[i].text);
    symbols[i].text = nullptr;
    symbols[i].length = 0;
    DmFree(symbols[i].modules);
    symbols[i].modules = nullptr;
  }
}

}  // namespace dm
