#include "contour/quad_reader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "contour/grid_model.h"
#include "ecc200/symbol_decoder.h"
#include "ecc200/symbol_size.h"
#include "foundation/alloc.h"

namespace dm {
namespace {

constexpr std::int32_t MODULE_MATRIX_VERSION = 2;
constexpr std::int32_t DATA_MATRIX_SYMBOLOGY = 33;

// Below this many pixels per module even a perfect grid samples mostly module edges.
constexpr double kMinModulePixels = 1.2;
// A module as wide as two tall, or half, is a wrong size or a quadrilateral seen too steeply.
constexpr double kMaxModuleAspect = 2.0;
// Hypotheses worth refining: a quadrilateral a module off still matches most fixed modules.
constexpr double kRefineFloor = 0.6;
// After refinement a true hypothesis matches nearly all fixed modules; a size twice too fine
// or an orientation turned by 90 degrees matches three quarters at most.
constexpr double kAcceptFraction = 0.85;
constexpr double kAcceptClock = 0.8;
// A snapped hypothesis this good is the symbol's outline as nearly as a wrong size ever comes.
constexpr double kSureFraction = 0.95;
// Short of acceptance by this little, a hypothesis is judged again on the followed grid.
constexpr double kRescueFraction = 0.6;
// On the outline given, an orientation this good on the straight map is judged again on the
// followed grid.
constexpr double kBentFloor = 0.5;
// Following costs far more than a score, so only the first shapes snapped whose border already
// shows clearly on the outline given are judged on their followed grid.
constexpr int kMaxBentShapes = 2;
constexpr double kBentBorder = 0.7;
// A follow that reads the fixed patterns this much worse than the straight map lost the tracks.
// Over the corpus and the scene set 18 of the 209 shapes followed on the outline given fell
// this far, and none of them had another orientation accepted there; on solid squares most
// shapes fall so, and each follow costs as much as a dozen scores.
constexpr double kLostTracks = 0.15;
// How much of the neighbours' pull a sharpened level takes out again: a module of 1.5 to 2
// pixels blurred by 0.7 to 0.8 pixels keeps barely a third of its own contrast.
constexpr double kSharpen = 3.0;
constexpr double kMinContrast = 16.0;  // grey levels between the finder and the light clocks
// Rank lost per unit of log module aspect before any snapping.
constexpr double kAspectWeight = 0.3;
// Shapes whose modules the outline stretches more than this penalty stay where they ranked.
constexpr double kRerankPenalty = 0.05;
constexpr int kMaxRefined = 12;
// Sizes (with their assignment of rows and columns to the sides) snapped and scored in full.
constexpr int kMaxSnapped = 12;
// A profile across a module edge swings by at least this share of the finder's contrast.
constexpr double kSwingShare = 0.25;
// A search whose best hypothesis matched this share of the fixed modules saw a symbol there.
constexpr double kGlimpseFraction = 0.6;
// How far from a corner, in modules, the extremes of a bowed outline are looked for.
constexpr double kCornerReach = 3.5;
// On corners that close the true size ranks among the first few; the retry snaps no more, so
// that it costs a fraction of the first search where nothing reads.
constexpr int kRetrySnapped = 4;
constexpr double kRetryBentBorder = 0.6;
// A square symbol's finder and clock tracks look the same transposed, so its true outline gives
// two near-certain hypotheses, the front view and the mirrored one, and a real symbol reads on
// the second when the first fails. When this many near-certain hypotheses were sampled and none
// decoded, the outline holds a symbol whose data is beyond repair (or a perfect imitation of the
// fixed patterns): every other size and orientation matches those patterns worse, so no more
// are tried.
constexpr int kMaxSureFailures = 2;

struct Hypothesis {
  int sizeIndex;
  GridCorners corners;
  double fraction;
  bool mirrored;
  bool tried;
  bool bent;  // judged on the followed grid: the corners stay where they were given
};

// A hypothesis whose fixed patterns were accepted on the followed grid but whose data did not
// decode: once everything else has failed, it is read once more on the grid refined from the
// module edges the data shows.
struct Unread {
  int sizeIndex;
  GridCorners corners;
  PatternScore score;
  bool mirrored;
  bool tried;  // refined already
};
// Hypotheses kept for that, best first: a square symbol's front and mirrored views, and one
// more. Besides those that were accepted, those whose outer border matched while the interior
// did not, with at least this share of all fixed modules.
constexpr int kMaxUnread = 3;
// Passes of the refinement, each from where the one before put the modules.
constexpr int kRefinePasses = 2;

// The scratch of one call, one block for every size: per-module floats for the pattern score,
// the sampled levels and the thresholds, the module bytes, and the followed displacements.
struct Scratch {
  void* block;
  double* follow;
  float* pattern;
  float* levels;
  float* thresholds;
  uint8* modules;
  int capacity;       // floats in each of pattern, levels and thresholds
  std::int64_t work;  // the grey samples spent so far, as WorkOf* estimates them
  Unread unread[kMaxUnread];
  int unreadCount;
  bool refinedEarly;  // the first accepted hypothesis that read nothing was refined at once
  int gaveUpOn;       // the size index the search gave up on after its sure failures, or -1
};

// The grey samples each step takes, from counts over the corpus, the scene set and the
// hostile benchmarks (within a factor of two or so of each call's own count): a score of the
// fixed patterns about 9 per module of the outline's rows and columns (3 for the border alone),
// a snap of the outline 40, a refinement of the corners 70, following the clock tracks 200 per
// module of every track, sampling the modules 10 for each.
std::int64_t Outline(const GridLayout& l) {
  return static_cast<std::int64_t>(l.rows) + l.columns;
}
std::int64_t WorkOfScore(const GridLayout& l) {
  return 9 * Outline(l);
}
std::int64_t WorkOfFollow(const GridLayout& l) {
  const std::int64_t tracks = 2 * Outline(l) +
                              static_cast<std::int64_t>(l.regionRows - 1) * l.columns +
                              static_cast<std::int64_t>(l.regionColumns - 1) * l.rows;
  return 200 * tracks;
}
std::int64_t WorkOfSampling(const GridLayout& l) {
  return 10 * static_cast<std::int64_t>(l.rows) * l.columns;
}

bool AllocScratch(Scratch* s) {
  std::size_t maxModules = 0, maxFollow = 0;
  for (int i = 0; i < SYMBOL_SIZE_COUNT; ++i) {
    GridLayout layout;
    MakeGridLayout(SymbolSizeAt(i), &layout);
    const std::size_t modules = static_cast<std::size_t>(layout.rows) * layout.columns;
    const std::size_t follow = static_cast<std::size_t>(GridFollowDoubles(layout));
    maxModules = modules > maxModules ? modules : maxModules;
    maxFollow = follow > maxFollow ? follow : maxFollow;
  }
  const std::size_t bytes =
      maxFollow * sizeof(double) + 3 * maxModules * sizeof(float) + maxModules;
  s->capacity = static_cast<int>(maxModules);
  s->work = 0;
  s->unreadCount = 0;
  s->refinedEarly = false;
  s->gaveUpOn = -1;
  s->block = DmAlloc(bytes);
  if (s->block == nullptr) {
    return false;
  }
  unsigned char* p = static_cast<unsigned char*>(s->block);
  s->follow = reinterpret_cast<double*>(p);
  p += maxFollow * sizeof(double);
  s->pattern = reinterpret_cast<float*>(p);
  p += maxModules * sizeof(float);
  s->levels = reinterpret_cast<float*>(p);
  p += maxModules * sizeof(float);
  s->thresholds = reinterpret_cast<float*>(p);
  p += maxModules * sizeof(float);
  s->modules = p;
  return true;
}

// Keeps the best kMaxUnread by the fixed-pattern fraction, the first kept among equals.
void KeepUnread(const Unread& u, Scratch* s) {
  int k = s->unreadCount < kMaxUnread ? s->unreadCount++ : kMaxUnread;
  while (k > 0 && s->unread[k - 1].score.fraction < u.score.fraction) {
    if (k < kMaxUnread) {
      s->unread[k] = s->unread[k - 1];
    }
    --k;
  }
  if (k < kMaxUnread) {
    s->unread[k] = u;
  }
}

double Length(const QuadF& q, int i, int j) {
  return std::hypot(q.x[j] - q.x[i], q.y[j] - q.y[i]);
}

// Finite, inside a generous frame around the image, convex and not a sliver.
bool PlausibleQuad(const GrayView& view, const QuadF& q) {
  const double limit = 2.0 * (static_cast<double>(view.width) + view.height) + 16.0;
  for (int i = 0; i < 4; ++i) {
    if (!(q.x[i] > -limit && q.x[i] < limit && q.y[i] > -limit && q.y[i] < limit)) {
      return false;
    }
  }
  double shortest = 1e300, longest = 0.0;
  for (int i = 0; i < 4; ++i) {
    const double l = Length(q, i, (i + 1) % 4);
    shortest = l < shortest ? l : shortest;
    longest = l > longest ? l : longest;
  }
  // The smallest symbol is 8 modules high; a side much shorter than the opposite one, or than
  // its neighbour beyond the longest rectangle's proportions, is no symbol's outline.
  return shortest >= 8.0 * kMinModulePixels && longest <= 30.0 * shortest;
}

// Quad corners a, a + 1 (and a + 3, a + 2) bound the columns in assignment a. False when the
// modules of this size would be too small or too far from square along these sides; *aspect
// receives the width of a module over its height.
bool Plausible(const GridLayout& layout, const QuadF& quad, int a, double* aspect) {
  const int i0 = a, i1 = (a + 1) % 4, i2 = (a + 2) % 4, i3 = (a + 3) % 4;
  const double top = Length(quad, i0, i1);
  const double bottom = Length(quad, i3, i2);
  const double left = Length(quad, i0, i3);
  const double right = Length(quad, i1, i2);
  const double across = (top < bottom ? top : bottom) / layout.columns;
  const double down = (left < right ? left : right) / layout.rows;
  if (across < kMinModulePixels || down < kMinModulePixels) {
    return false;
  }
  *aspect = ((top + bottom) / layout.columns) / ((left + right) / layout.rows);
  return *aspect <= kMaxModuleAspect && *aspect >= 1.0 / kMaxModuleAspect;
}

// The quadrilateral with its sides snapped to the symbol's edges for this size and assignment.
bool SnapQuad(const GrayView& view, bool invert, const GridLayout& layout, const QuadF& quad, int a,
              Scratch* s, QuadF* out) {
  GridCorners g;
  for (int j = 0; j < 4; ++j) {
    g.x[j] = quad.x[(a + j) % 4];
    g.y[j] = quad.y[(a + j) % 4];
  }
  // A second round, from where the first put the sides, when the first moved a corner by more
  // than a third of a module.
  for (int round = 0; round < 2; ++round) {
    const GridCorners before = g;
    int fitted = 0;
    s->work += 40 * Outline(layout);
    if (!SnapOutline(view, invert, layout, s->pattern, s->capacity, &g, &fitted)) {
      return false;
    }
    // A symbol shows a straight edge on every side; the finder at least on two, and a clock
    // track too unless it is damaged.
    if (round == 0 && fitted < 3) {
      return false;
    }
    const double module = Length(quad, 0, 1) / (a == 0 ? layout.columns : layout.rows);
    double moved = 0.0;
    for (int j = 0; j < 4; ++j) {
      const double d = std::hypot(g.x[j] - before.x[j], g.y[j] - before.y[j]);
      moved = d > moved ? d : moved;
    }
    if (moved < module / 3.0) {
      break;
    }
  }
  for (int j = 0; j < 4; ++j) {
    out->x[(a + j) % 4] = g.x[j];
    out->y[(a + j) % 4] = g.y[j];
  }
  return true;
}

// Symbol corner j (TL, TR, BR, BL) on quad corner start + direction * j; the columns run along
// the side from start to start + direction, which belongs to assignment AssignmentOf.
int AssignmentOf(int start, int direction) {
  return (direction > 0 ? start : (start + 3) % 4) % 2;
}

GridCorners Orient(const QuadF& quad, int start, int direction) {
  GridCorners g;
  for (int j = 0; j < 4; ++j) {
    const int index = ((start + direction * j) % 4 + 4) % 4;
    g.x[j] = quad.x[index];
    g.y[j] = quad.y[index];
  }
  return g;
}

// The fraction of the outer border of the best orientation of one assignment (all eight for a
// square), 0 when none shows the contrast of a symbol.
double BestOrientation(const GrayView& view, bool invert, const GridLayout& layout,
                       const QuadF& quad, int a, bool square, float* scratch) {
  double best = 0.0;
  for (int start = 0; start < 4; ++start) {
    for (int direction = 1; direction >= -1; direction -= 2) {
      if (!square && AssignmentOf(start, direction) != a) {
        continue;
      }
      GridMap map;
      if (!MakeGridMap(Orient(quad, start, direction), layout.rows, layout.columns, &map)) {
        continue;
      }
      PatternScore score;
      ScorePattern(view, invert, layout, map, false, scratch, &score, nullptr, true);
      // Half the contrast asked of a hypothesis: a border sampled a module off mixes the finder
      // with the quiet zone.
      if (score.lightMean - score.darkMean >= 0.5 * kMinContrast && score.fraction > best) {
        best = score.fraction;
      }
    }
  }
  return best;
}

bool Accepted(const PatternScore& score) {
  return score.fraction >= kAcceptFraction && score.clockFraction >= kAcceptClock &&
         score.lightMean - score.darkMean >= kMinContrast;
}

bool Decodes(const GridLayout& layout, const uint8* modules, ContourSymbol* out) {
  const ModuleMatrix matrix{MODULE_MATRIX_MAGIC, MODULE_MATRIX_VERSION, DATA_MATRIX_SYMBOLOGY,
                            layout.rows,         layout.columns,        modules};
  char* text = nullptr;
  std::uint32_t length = 0;
  if (DecodeSymbol(&matrix, &text, &length) != OK) {
    return false;
  }
  out->text = text;
  out->length = length;
  // The matrix goes along, so that the caller can decode it again for more than the text.
  const auto cells =
      static_cast<std::size_t>(layout.rows) * static_cast<std::size_t>(layout.columns);
  out->modules = static_cast<uint8*>(DmAlloc(cells));
  if (out->modules != nullptr) {
    std::memcpy(out->modules, modules, cells);
  }
  return true;
}

void Binarise(int count, const float* levels, const float* thresholds, double threshold,
              uint8* modules) {
  for (int i = 0; i < count; ++i) {
    const double t = thresholds != nullptr ? thresholds[i] : threshold;
    modules[i] = levels[i] < t ? 1 : 0;
  }
}

// Each level less kSharpen times the excess of the mean of its four neighbours over it.
void Sharpen(const GridLayout& layout, const float* levels, float* out) {
  const int rows = layout.rows, columns = layout.columns;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const double centre = levels[r * columns + c];
      double sum = 0.0;
      int n = 0;
      if (r > 0) {
        sum += levels[(r - 1) * columns + c];
        ++n;
      }
      if (r + 1 < rows) {
        sum += levels[(r + 1) * columns + c];
        ++n;
      }
      if (c > 0) {
        sum += levels[r * columns + c - 1];
        ++n;
      }
      if (c + 1 < columns) {
        sum += levels[r * columns + c + 1];
        ++n;
      }
      out[r * columns + c] = static_cast<float>(centre + kSharpen * (centre - sum / n));
    }
  }
}

// Follows, samples and decodes one accepted hypothesis: the followed grid with thresholds that
// follow the light across the symbol, then with the clock tracks' threshold, then the plain
// projective grid with it, and last the followed grid with the finder's threshold (for clock
// tracks too damaged to set one).
bool ReadHypothesis(const GrayView& view, bool invert, const GridLayout& layout, const GridMap& map,
                    const PatternScore& score, Scratch* s, GridFollow* follow, ContourSymbol* out) {
  const int count = layout.rows * layout.columns;
  s->work += WorkOfFollow(layout) + 2 * WorkOfSampling(layout);
  FollowClockTracks(view, invert, map, kSwingShare * (score.lightMean - score.darkMean), follow);
  SampleModules(view, invert, map, *follow, s->levels);
  if (LocalThresholds(layout, s->levels, s->thresholds)) {
    Binarise(count, s->levels, s->thresholds, 0.0, s->modules);
    if (Decodes(layout, s->modules, out)) {
      return true;
    }
  }
  Binarise(count, s->levels, nullptr, score.clockThreshold, s->modules);
  if (Decodes(layout, s->modules, out)) {
    return true;
  }
  Binarise(count, s->levels, nullptr, score.threshold, s->modules);
  if (Decodes(layout, s->modules, out)) {
    return true;
  }
  // Modules of a pixel or two blurred by about a pixel take a good part of their level from
  // their neighbours; taking that part out again separates a lone module from its ground.
  Sharpen(layout, s->levels, s->pattern);
  if (LocalThresholds(layout, s->pattern, s->thresholds)) {
    Binarise(count, s->pattern, s->thresholds, 0.0, s->modules);
    if (Decodes(layout, s->modules, out)) {
      return true;
    }
  }
  ClearGridFollow(follow);
  SampleModules(view, invert, map, *follow, s->levels);
  Binarise(count, s->levels, nullptr, score.clockThreshold, s->modules);
  return Decodes(layout, s->modules, out);
}

void FillCorners(const GridLayout& layout, const GridMap& map, const GridFollow& follow,
                 bool mirrored, ContourSymbol* out) {
  // The outer corners of the followed grid, in standard order TL, TR, BR, BL.
  const int lastRow = layout.rows - 1, lastColumn = layout.columns - 1;
  const int moduleRow[4] = {0, 0, lastRow, lastRow};
  const int moduleColumn[4] = {0, lastColumn, lastColumn, 0};
  double x[4], y[4];
  for (int i = 0; i < 4; ++i) {
    double du, dv;
    ModuleDisplacement(follow, moduleRow[i], moduleColumn[i], &du, &dv);
    const double u = moduleColumn[i] == 0 ? 0.0 : layout.columns;
    const double v = moduleRow[i] == 0 ? 0.0 : layout.rows;
    MapToImage(map, u + du, v + dv, &x[i], &y[i]);
  }
  // Clockwise on screen from the L: BL, TL, TR, BR when the symbol is seen from the front,
  // BL, BR, TR, TL through the back.
  static constexpr int kFront[4] = {3, 0, 1, 2};
  static constexpr int kBack[4] = {3, 2, 1, 0};
  const int* order = mirrored ? kBack : kFront;
  for (int i = 0; i < 4; ++i) {
    out->cornerX[i] = x[order[i]];
    out->cornerY[i] = y[order[i]];
  }
}

// One hypothesis on its followed grid refined from the data (RefineGridField), each pass judged
// on its fixed patterns and then read with the thresholds ReadHypothesis tries first; counted
// as the rest.
int ReadRefinedOne(const GrayView& view, bool invert, const Unread& u, Scratch& s,
                   ContourSymbol* out, std::int64_t workBefore, std::int64_t limit) {
  GridLayout layout;
  MakeGridLayout(SymbolSizeAt(u.sizeIndex), &layout);
  GridMap map;
  if (!MakeGridMap(u.corners, layout.rows, layout.columns, &map)) {
    return ERR_NOT_FOUND;
  }
  const std::size_t doubles = static_cast<std::size_t>(GridFieldDoubles(layout)) +
                              static_cast<std::size_t>(GridRefineDoubles(layout));
  double* block = static_cast<double*>(DmAlloc(doubles * sizeof(double)));
  if (block == nullptr) {
    return ERR_NO_MEMORY;
  }
  GridFollow follow;
  BindGridFollow(layout, s.follow, &follow);
  GridField field;
  BindGridField(layout, block, &field);
  const double swing = kSwingShare * (u.score.lightMean - u.score.darkMean);
  s.work += WorkOfFollow(layout);
  FollowClockTracks(view, invert, map, swing, &follow);
  FieldFromFollow(follow, &field);
  const int count = layout.rows * layout.columns;
  bool read = false;
  for (int pass = 0; pass < kRefinePasses && !read && workBefore + s.work < limit; ++pass) {
    s.work += RefineGridField(view, invert, map, follow.growth, swing,
                              block + GridFieldDoubles(layout), &field) +
              WorkOfSampling(layout);
    SampleModulesField(view, invert, map, field, s.levels);
    // The fixed patterns must show on the refined grid as on an accepted hypothesis; a pass
    // that brought them no closer to it would not bring the next one either.
    const double fraction = FixedPatternFraction(layout, s.levels);
    if (fraction < kAcceptFraction) {
      if (fraction <= u.score.fraction) {
        break;
      }
      continue;
    }
    if (LocalThresholds(layout, s.levels, s.thresholds)) {
      Binarise(count, s.levels, s.thresholds, 0.0, s.modules);
      read = Decodes(layout, s.modules, out);
    }
    if (!read) {
      Binarise(count, s.levels, nullptr, u.score.clockThreshold, s.modules);
      read = Decodes(layout, s.modules, out);
    }
  }
  DmFree(block);
  if (!read) {
    return ERR_NOT_FOUND;
  }
  out->rows = layout.rows;
  out->columns = layout.columns;
  out->mirrored = u.mirrored;
  out->inverted = invert;
  FillCorners(layout, map, follow, u.mirrored, out);
  return OK;
}

// The hypotheses kept unread and not yet refined, best first.
int ReadRefined(const GrayView& view, bool invert, Scratch& s, ContourSymbol* out,
                std::int64_t workBefore, std::int64_t limit) {
  for (int n = 0; n < s.unreadCount && workBefore + s.work < limit; ++n) {
    if (s.unread[n].tried) {
      continue;
    }
    s.unread[n].tried = true;
    const int status = ReadRefinedOne(view, invert, s.unread[n], s, out, workBefore, limit);
    if (status != ERR_NOT_FOUND) {
      return status;
    }
  }
  return ERR_NOT_FOUND;
}

// One size with one assignment of its rows and columns to the quadrilateral's sides, ranked
// by the best border fraction of its orientations less the penalty for its module aspect.
struct Shape {
  int sizeIndex;
  int assignment;
  double penalty;
  double rank;
};

// False when no orientation on `quad` shows the contrast of a symbol.
bool ScoreShape(const GrayView& view, bool invert, const QuadF& quad, Scratch* scratch,
                Shape* shape) {
  GridLayout layout;
  MakeGridLayout(SymbolSizeAt(shape->sizeIndex), &layout);
  const bool square = layout.rows == layout.columns;
  scratch->work += (square ? 8 : 4) * 3 * Outline(layout);
  const double fraction =
      BestOrientation(view, invert, layout, quad, shape->assignment, square, scratch->pattern);
  shape->rank = fraction - shape->penalty;
  return fraction > 0.0;
}

// Best first, stable, over shapes[from, to).
void SortShapes(Shape* shapes, int from, int to) {
  for (int i = from + 1; i < to; ++i) {
    const Shape s = shapes[i];
    int k = i;
    while (k > from && shapes[k - 1].rank < s.rank) {
      shapes[k] = shapes[k - 1];
      --k;
    }
    shapes[k] = s;
  }
}

// What a search that failed saw of the symbol: the best fixed-pattern fraction of any
// hypothesis on its snapped outline, that hypothesis's threshold and module pitch in pixels.
struct Glimpse {
  double fraction;
  double threshold;
  double module;
};

// How far one search goes: the shapes it snaps, and how many of them, bordering the outline
// given at least this well, it also judges on the followed grid there.
struct SearchBounds {
  int snapped;
  int bentShapes;
  double bentBorder;
};

// Work is counted in scratch.work, and the search stops once `workBefore` plus that reaches
// `limit`.
int ReadWithin(const GrayView& view, const QuadF& quad, bool lightOnDark,
               const SearchBounds& bounds, Scratch& scratch, ContourSymbol* out, Glimpse* glimpse,
               std::int64_t workBefore, std::int64_t limit) {
  glimpse->fraction = 0.0;
  // Sizes and assignments first judged on the quadrilateral as given; only the most promising
  // are snapped to the symbol's edges, which costs far more than a score.
  Shape shapes[SYMBOL_SIZE_COUNT * 2];
  int shapeCount = 0;
  for (int i = 0; i < SYMBOL_SIZE_COUNT; ++i) {
    GridLayout layout;
    MakeGridLayout(SymbolSizeAt(i), &layout);
    const bool square = layout.rows == layout.columns;
    for (int a = 0; a < (square ? 1 : 2); ++a) {
      double aspect = 1.0;
      if (!Plausible(layout, quad, a, &aspect)) {
        continue;
      }
      // On a quadrilateral a module or so off, the border of a fine size scores little above
      // chance, while a coarse size whose modules the sides would stretch (a square outline
      // read as 20 x 36) can score higher by luck; a slant that distorts the modules this much
      // is rare, so such a size waits behind the ones that fit the outline's proportions.
      Shape shape{i, a, kAspectWeight * std::fabs(std::log(aspect)), 0.0};
      if (ScoreShape(view, lightOnDark, quad, &scratch, &shape)) {
        shapes[shapeCount++] = shape;
      }
    }
  }
  SortShapes(shapes, 0, shapeCount);
  bool reranked = false, haveOutline = false;
  int bentTried = 0;
  QuadF outline{};
  // Shapes are snapped best first until one gives a near-certain fit; the hypotheses found so
  // far are then tried, and only when none of them decodes are the remaining shapes snapped.
  // Up to eight orientations for each shape, on the snapped outline and on the one given.
  Hypothesis hypotheses[kMaxSnapped * 16];
  int count = 0, nextShape = 0, refined = 0, sureFailures = 0;
  const auto overBudget = [&] { return workBefore + scratch.work >= limit; };
  const int shapeLimit = shapeCount < bounds.snapped ? shapeCount : bounds.snapped;
  int status = ERR_NOT_FOUND;
  while (status != OK && nextShape < shapeLimit && refined < kMaxRefined &&
         sureFailures < kMaxSureFailures && !overBudget()) {
    bool sure = false;
    while (nextShape < shapeLimit && !sure && !overBudget()) {
      if (haveOutline && !reranked) {
        // Whatever size drew it, the first snapped outline lies on the symbol's edges far
        // closer than the one given, and there the borders of the true size stand out: each
        // waiting shape keeps the better of its two scores. Only paid for when the first
        // shape snapped gave no near-certain fit.
        reranked = true;
        for (int k = nextShape; k < shapeCount; ++k) {
          if (shapes[k].penalty > kRerankPenalty) {
            continue;
          }
          Shape again = shapes[k];
          if (ScoreShape(view, lightOnDark, outline, &scratch, &again) &&
              again.rank > shapes[k].rank) {
            shapes[k] = again;
          }
        }
        SortShapes(shapes, nextShape, shapeCount);
      }
      const Shape shape = shapes[nextShape++];
      GridLayout layout;
      MakeGridLayout(SymbolSizeAt(shape.sizeIndex), &layout);
      const bool square = layout.rows == layout.columns;
      QuadF snapped;
      if (!SnapQuad(view, lightOnDark, layout, quad, shape.assignment, &scratch, &snapped)) {
        continue;
      }
      if (!haveOutline) {
        haveOutline = true;
        outline = snapped;
      }
      // A strongly bent symbol bows its sides, and lines through them can put the corners a
      // module out where the outline given had them right: when the snapped outline gives no
      // near-certain fit, the given one is judged too, on the followed grid.
      int added = 0;
      // Set once a follow on the outline given read the fixed patterns worse than the straight
      // map did: the tracks it walked were not a symbol's, and the other orientations walk the
      // same sides.
      bool tracksLost = false;
      const int passes = bentTried < bounds.bentShapes && shape.rank >= bounds.bentBorder ? 2 : 1;
      for (int pass = 0; pass < passes && (added == 0 || !sure); ++pass) {
        bentTried += pass;
        const QuadF& outlineOf = pass == 0 ? snapped : quad;
        for (int start = 0; start < 4; ++start) {
          for (int direction = 1; direction >= -1; direction -= 2) {
            if (!square && AssignmentOf(start, direction) != shape.assignment) {
              continue;
            }
            Hypothesis h;
            h.sizeIndex = shape.sizeIndex;
            h.corners = Orient(outlineOf, start, direction);
            GridMap map;
            if (!MakeGridMap(h.corners, layout.rows, layout.columns, &map)) {
              continue;
            }
            PatternScore score;
            scratch.work += WorkOfScore(layout);
            ScorePattern(view, lightOnDark, layout, map, false, scratch.pattern, &score);
            const double contrast = score.lightMean - score.darkMean;
            if (pass == 0 && contrast >= kMinContrast && score.fraction > glimpse->fraction) {
              glimpse->fraction = score.fraction;
              glimpse->threshold = score.threshold;
              glimpse->module = 0.25 *
                                (Length(outlineOf, 0, 1) + Length(outlineOf, 1, 2) +
                                 Length(outlineOf, 2, 3) + Length(outlineOf, 3, 0)) /
                                (0.5 * (layout.rows + layout.columns));
            }
            // The straight map of a strongly bent symbol mixes its dark and light modules, so
            // on the outline given only the followed grid has to show the contrast.
            if (contrast < (pass == 0 ? kMinContrast : 0.0)) {
              continue;
            }
            h.bent = false;
            if (score.fraction < kRefineFloor || pass == 1) {
              // On the outline given, a bend strong enough to bow the sides leaves the
              // straight map a module or more off in the middle; where the tracks put the
              // modules the true orientation still shows its pattern.
              // Each follow costs as much as the scores of all sizes: none once the work is spent.
              if (pass == 0 || score.fraction < kBentFloor || tracksLost || overBudget()) {
                continue;
              }
              GridFollow follow;
              BindGridFollow(layout, scratch.follow, &follow);
              scratch.work += WorkOfFollow(layout) + WorkOfScore(layout);
              FollowClockTracks(
                  view, lightOnDark, map,
                  kSwingShare * (contrast > 2.0 * kMinContrast ? contrast : 2.0 * kMinContrast),
                  &follow);
              const double straight = score.fraction;
              ScorePattern(view, lightOnDark, layout, map, false, scratch.pattern, &score, &follow);
              tracksLost = score.fraction < straight - kLostTracks;
              if (!Accepted(score)) {
                continue;
              }
              h.bent = true;
            }
            // Seen from the front the standard corners run clockwise on screen (y down).
            const double cross =
                (h.corners.x[1] - h.corners.x[0]) * (h.corners.y[2] - h.corners.y[1]) -
                (h.corners.y[1] - h.corners.y[0]) * (h.corners.x[2] - h.corners.x[1]);
            h.mirrored = cross < 0.0;
            h.fraction = score.fraction;
            h.tried = false;
            sure =
                sure || (score.fraction >= kSureFraction && score.clockFraction >= kSureFraction);
            // Best first; among equals the front view and then the smaller size.
            int k = count++;
            while (k > 0 && (hypotheses[k - 1].fraction < h.fraction ||
                             (hypotheses[k - 1].fraction == h.fraction &&
                              hypotheses[k - 1].mirrored && !h.mirrored))) {
              hypotheses[k] = hypotheses[k - 1];
              --k;
            }
            hypotheses[k] = h;
            ++added;
          }
        }
      }
    }
    for (int n = 0; n < count && status != OK && refined < kMaxRefined &&
                    sureFailures < kMaxSureFailures && !overBudget();
         ++n) {
      Hypothesis& h = hypotheses[n];
      if (h.tried) {
        continue;
      }
      h.tried = true;
      ++refined;
      GridLayout layout;
      MakeGridLayout(SymbolSizeAt(h.sizeIndex), &layout);
      const GridCorners snappedCorners = h.corners;
      scratch.work += (h.bent ? 0 : 70 * Outline(layout)) + WorkOfScore(layout);
      if (!h.bent && !RefineCorners(view, lightOnDark, layout, &h.corners)) {
        continue;
      }
      GridMap map;
      if (!MakeGridMap(h.corners, layout.rows, layout.columns, &map)) {
        continue;
      }
      PatternScore score;
      ScorePattern(view, lightOnDark, layout, map, false, scratch.pattern, &score);
      if (score.fraction < h.fraction) {
        // Each corner settles on what lies near it; along a long narrow symbol a quarter
        // module across the short sides turns into a slant that shifts its middle by a module
        // or more, so a refinement that reads the whole pattern worse is undone.
        h.corners = snappedCorners;
        if (!MakeGridMap(h.corners, layout.rows, layout.columns, &map)) {
          continue;
        }
        scratch.work += WorkOfScore(layout);
        ScorePattern(view, lightOnDark, layout, map, false, scratch.pattern, &score);
      }
      GridFollow follow;
      BindGridFollow(layout, scratch.follow, &follow);
      if (!Accepted(score) && score.fraction < kRescueFraction && !h.bent) {
        continue;
      }
      if (!Accepted(score)) {
        // A bend can pull the middle of the border off the straight map: judge the fixed
        // patterns again where the clock tracks put them.
        scratch.work += WorkOfFollow(layout) + WorkOfScore(layout);
        FollowClockTracks(view, lightOnDark, map, kSwingShare * (score.lightMean - score.darkMean),
                          &follow);
        ScorePattern(view, lightOnDark, layout, map, false, scratch.pattern, &score, &follow);
        if (!Accepted(score)) {
          // The interior can be off the followed grid where its border is not: a bend
          // across the symbol's frame moves the columns differently on every row.
          if (score.fraction >= kGlimpseFraction && score.clockFraction >= kAcceptClock &&
              score.lightMean - score.darkMean >= kMinContrast) {
            KeepUnread(Unread{h.sizeIndex, h.corners, score, h.mirrored, false}, &scratch);
          }
          continue;
        }
      }
      ContourSymbol symbol{};
      if (ReadHypothesis(view, lightOnDark, layout, map, score, &scratch, &follow, &symbol)) {
        symbol.rows = layout.rows;
        symbol.columns = layout.columns;
        symbol.mirrored = h.mirrored;
        symbol.inverted = lightOnDark;
        FillCorners(layout, map, follow, h.mirrored, &symbol);
        *out = symbol;
        status = OK;
      } else {
        // The first accepted hypothesis that reads nothing is refined at once, while the
        // budget still holds it; the others wait until everything else has failed. One whose
        // fixed patterns all sit where the followed grid puts them has its modules there too:
        // its data is damaged (or an imitation), and refining it only spends the budget.
        if (score.fraction < kSureFraction) {
          Unread unread{h.sizeIndex, h.corners, score, h.mirrored, false};
          if (!scratch.refinedEarly) {
            scratch.refinedEarly = true;
            unread.tried = true;
            status = ReadRefinedOne(view, lightOnDark, unread, scratch, out, workBefore, limit);
            if (status == ERR_NO_MEMORY) {
              return status;
            }
          }
          KeepUnread(unread, &scratch);
        }
        if (score.fraction >= kSureFraction && score.clockFraction >= kSureFraction &&
            ++sureFailures == kMaxSureFailures) {
          scratch.gaveUpOn = h.sizeIndex;
        }
      }
    }
  }
  return status;
}

}  // namespace

int ReadQuad(const GrayView& view, const QuadF& quad, bool lightOnDark, ContourSymbol* out) {
  std::int64_t work = 0;
  return ReadQuadCounted(view, quad, lightOnDark, out, &work, INT64_MAX);
}

int ReadQuadCounted(const GrayView& view, const QuadF& quad, bool lightOnDark, ContourSymbol* out,
                    std::int64_t* work, std::int64_t limit) {
  if (out == nullptr || view.pixels == nullptr || view.width <= 0 || view.height <= 0 ||
      view.stride < view.width) {
    return ERR_NOT_FOUND;
  }
  if (!PlausibleQuad(view, quad)) {
    return ERR_NOT_FOUND;
  }
  Scratch scratch;
  if (!AllocScratch(&scratch)) {
    return ERR_NO_MEMORY;
  }
  const std::int64_t workBefore = work != nullptr ? *work : 0;
  Glimpse glimpse{};
  int status =
      ReadWithin(view, quad, lightOnDark, SearchBounds{kMaxSnapped, kMaxBentShapes, kBentBorder},
                 scratch, out, &glimpse, workBefore, limit);
  // A bent symbol bows its sides, and the lines of its outline then cross a module or more
  // outside its corners, too far for the snapping to pull them in. When the search saw a
  // symbol's fixed patterns but read none, it runs once more from the extremes of the ink near
  // each corner, which is where a bowed outline ends.
  if (status == ERR_NOT_FOUND && glimpse.fraction >= kGlimpseFraction &&
      workBefore + scratch.work < limit) {
    QuadF moved = quad;
    if (CornersToOutermostInk(view, lightOnDark, glimpse.threshold, kCornerReach * glimpse.module,
                              moved.x, moved.y)) {
      double shift = 0.0;
      for (int i = 0; i < 4; ++i) {
        const double d = std::hypot(moved.x[i] - quad.x[i], moved.y[i] - quad.y[i]);
        shift = d > shift ? d : shift;
      }
      if (shift > 0.5 * glimpse.module && PlausibleQuad(view, moved)) {
        // On the corners of a bowed outline the straight map's border falls off more than on a
        // flat one, so the followed grid is judged for a few more of the first shapes.
        status = ReadWithin(view, moved, lightOnDark,
                            SearchBounds{kRetrySnapped, kRetrySnapped, kRetryBentBorder}, scratch,
                            out, &glimpse, workBefore, limit);
      }
    }
  }
  if (status == ERR_NOT_FOUND && scratch.unreadCount > 0 && workBefore + scratch.work < limit) {
    status = ReadRefined(view, lightOnDark, scratch, out, workBefore, limit);
  }
  if (status == ERR_NOT_FOUND && scratch.gaveUpOn >= 0) {
    GridLayout layout;
    MakeGridLayout(SymbolSizeAt(scratch.gaveUpOn), &layout);
    out->rows = layout.rows;
    out->columns = layout.columns;
  }
  DmFree(scratch.block);
  if (work != nullptr) {
    *work += scratch.work;
  }
  return status;
}

}  // namespace dm
