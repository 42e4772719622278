// Far-side measurement on the two-level image. Only the exact levels 0 and 255 are tested.
#include "mesh/farside.h"

#include <cmath>
#include <cstdint>

#include "foundation/alloc.h"
#include "foundation/linewalk.h"

namespace dm {

using namespace meshcode;

namespace {

// Locates the two borders of a region that lie opposite the arms of its L and counts the modules
// along them. For each side, MeasureFarSides fits a border line between the traced inner and outer
// lines, cuts it with the arm and the other border to get an edge, then looks for an even band
// outside that edge and for the alternating pattern inside it. All steps share the scanner's
// buffers, so each profile must be used before the next one is sampled. Failures come back as
// error codes.
constexpr uint8 DARK = 0;
constexpr uint8 LIGHT = 255;

// Crossings of nearly parallel lines can land absurdly far away; beyond this the measurement
// has nothing to measure, and keeping every point inside it keeps the offsets and walks below
// free of integer overflow.
constexpr std::int64_t COORD_LIMIT = std::int64_t{1} << 26;

bool InRange(Point p) {
  return p.x > -COORD_LIMIT && p.x < COORD_LIMIT && p.y > -COORD_LIMIT && p.y < COORD_LIMIT;
}

bool InRange(Segment s) {
  return InRange(Point{s.x1, s.y1}) && InRange(Point{s.x2, s.y2});
}

// A crossing that exists and lies within the coordinate limit.
bool Cross(Segment s1, Segment s2, Point* out) {
  return InRange(s1) && InRange(s2) && IntersectLines(s1, s2, out) == OK && InRange(*out);
}

bool CrossEqs(LineEq l1, LineEq l2, Point* out) {
  return IntersectLineEqs(l1, l2, out) == OK && InRange(*out);
}

// p + (to - from); the caller has checked that all three lie within the coordinate limit.
Point Offset(Point p, Point from, Point to) {
  // With all three points inside 2^26 the result stays below 3 * 2^26, about 201 million, which
  // fits an int.
  return Point{p.x + (to.x - from.x), p.y + (to.y - from.y)};
}

bool BuffersReady(const StripScanner* s) {
  return s->innerPoints != nullptr && s->outerPoints != nullptr && s->edgePoints != nullptr &&
         s->crossPoints != nullptr && s->values != nullptr && s->runs != nullptr &&
         s->residuals != nullptr;
}

// Counts n pixels read, where the scanner counts them.
void CountRead(const StripScanner& s, int n) {
  // Sampling results are passed in unchecked, so the n > 0 test keeps a zero or negative result
  // from altering the total.
  if (s.sampled != nullptr && n > 0) {
    *s.sampled += n;
  }
}

}  // namespace

// Returns OK even when a buffer could not be allocated; the measuring functions test the pointers
// and report ERR_NO_MEMORY. The scanner is overwritten without freeing, so one already in use has
// to be released first, and a sampled counter has to be attached after this call.
int InitStripScanner(StripScanner* scanner, const uint8* pixels, int width, int height,
                     int stride) {
  if (scanner == nullptr) {
    return ERR_BAD_ARG;
  }
  *scanner = StripScanner{};
  scanner->pixels = pixels;
  scanner->width = width;
  scanner->height = height;
  scanner->stride = stride < width ? width : stride;
  scanner->capacity = width > height ? width : height;
  if (scanner->capacity > 0) {
    const auto n = static_cast<std::size_t>(scanner->capacity);
    scanner->innerPoints = static_cast<Point*>(DmAllocZeroed(n, sizeof(Point)));
    scanner->outerPoints = static_cast<Point*>(DmAllocZeroed(n, sizeof(Point)));
    scanner->edgePoints = static_cast<Point*>(DmAllocZeroed(n, sizeof(Point)));
    scanner->crossPoints = static_cast<Point*>(DmAllocZeroed(n, sizeof(Point)));
    scanner->values = static_cast<uint8*>(DmAllocZeroed(n, sizeof(uint8)));
    scanner->runs = static_cast<std::int32_t*>(DmAllocZeroed(n, sizeof(std::int32_t)));
    scanner->residuals = static_cast<double*>(DmAllocZeroed(n, sizeof(double)));
  }
  return OK;
}

void ReleaseStripScanner(StripScanner* scanner) {
  if (scanner == nullptr) {
    return;
  }
  DmFree(scanner->innerPoints);
  DmFree(scanner->outerPoints);
  DmFree(scanner->edgePoints);
  DmFree(scanner->crossPoints);
  DmFree(scanner->values);
  DmFree(scanner->runs);
  DmFree(scanner->residuals);
  // Clearing the pointers makes a later measurement stop with ERR_NO_MEMORY instead of using freed
  // buffers, and keeps a second release from freeing them twice.
  scanner->innerPoints = scanner->outerPoints = scanner->edgePoints = scanner->crossPoints =
      nullptr;
  scanner->values = nullptr;
  scanner->runs = nullptr;
  scanner->residuals = nullptr;
}

// Reads the outer line to learn what lies beyond the border, then walks from each outer point
// towards its inner partner and keeps the first pixel where the colour changes. A line is fitted
// through these pixels, dropping outliers until all are close to it. The outputs line and
// lastRegion are written only on success.
int FitBorderEdge(StripScanner* scanner, Segment innerSpan, Segment outerSpan, LineEq* line,
                  int* lastRegion) {
  if (scanner == nullptr || line == nullptr || lastRegion == nullptr ||
      scanner->pixels == nullptr || scanner->width < 1 || scanner->height < 1) {
    return ERR_BAD_ARG;
  }
  if (!BuffersReady(scanner)) {
    return ERR_NO_MEMORY;
  }
  if (!InRange(innerSpan) || !InRange(outerSpan)) {
    return ERR_NOT_FOUND;
  }
  StripScanner& s = *scanner;
  const int len = SampleLineWithPoints(s.pixels, s.width, s.height, s.stride, outerSpan.x1,
                                       outerSpan.y1, outerSpan.x2, outerSpan.y2, s.outerPoints,
                                       s.values, 0, s.capacity, LIGHT);
  CountRead(s, len);
  if (len < 1) {
    return ERR_BORDER_BAND;
  }
  std::int64_t dark = 0;
  for (int i = 0; i < len; ++i) {
    dark += s.values[i] == DARK ? 1 : 0;
  }
  int flag = 0;
  // For 30 samples, 21 or more dark give flag 0, 9 or fewer give flag 1, and 10 to 20 are too
  // mixed to tell and end the fit.
  if (3 * dark > 2 * std::int64_t{len}) {
    flag = 0;  // the next region's solid L lies beyond
  } else if (3 * dark >= len) {
    return ERR_BORDER_BAND;
  } else {
    flag = 1;  // quiet zone beyond
  }
  // The border is where the colour seen outside first gives way to the other one, coming from
  // outside.
  const uint8 sought = flag == 1 ? DARK : LIGHT;
  const uint8 bandColour = flag == 1 ? LIGHT : DARK;

  const int m = WalkLine(innerSpan.x1, innerSpan.y1, innerSpan.x2, innerSpan.y2, s.innerPoints, 0,
                         s.capacity);
  // Both spans should start at the same side, so that equal indices face each other across the
  // band. Each pair yields at most one edge point, so found never exceeds pairs. The crossing
  // samples go to crossPoints, because outerPoints is still being read, while values may be reused
  // now that its dark pixels are counted.
  const int pairs = m < len ? m : len;
  int found = 0;
  for (int j = 0; j < pairs; ++j) {
    const Point from = s.outerPoints[j];
    const Point to = s.innerPoints[j];
    const int k = SampleLineWithPoints(s.pixels, s.width, s.height, s.stride, from.x, from.y, to.x,
                                       to.y, s.crossPoints, s.values, 0, s.capacity, bandColour);
    CountRead(s, k);
    for (int i = 0; i < k; ++i) {
      if (s.values[i] == sought) {
        s.edgePoints[found++] = s.crossPoints[i];
        break;
      }
    }
  }

  LineEq fit{};
  int status = FitLineBest(s.edgePoints, found, &fit);
  if (status != OK) {
    return status;
  }
  int count = found;
  for (;;) {
    double maxRes = 0.0;
    for (int i = 0; i < count; ++i) {
      const Point p = s.edgePoints[i];
      // The residual is not divided by the length of (a, b); the acceptance test below scales its
      // limit instead.
      s.residuals[i] = std::fabs(fit.a * p.x + fit.b * p.y + fit.c);
      if (s.residuals[i] > maxRes) {
        maxRes = s.residuals[i];
      }
    }
    // Too few points left to trust the line: with 60 found the fit gives up below 20, with 24
    // found it gives up below 10.
    if (count < found / 3 || count < 10) {
      return ERR_BORDER_BAND;
    }
    // Squared form of "the farthest point is less than 2 pixels from the line", which needs no
    // square root.
    if (maxRes * maxRes < 4.0 * (fit.a * fit.a + fit.b * fit.b)) {
      *line = fit;
      *lastRegion = flag;
      return OK;
    }
    // Everything farther than half the worst distance goes at once: if the worst is 8 pixels off,
    // points more than 4 off are dropped. The last point fills the gap, so i stays put to test it,
    // and its residual has to move with it.
    const double limit = maxRes / 2.0;
    const int before = count;
    for (int i = 0; i < count;) {
      if (s.residuals[i] > limit) {
        s.edgePoints[i] = s.edgePoints[count - 1];
        s.residuals[i] = s.residuals[count - 1];
        --count;
      } else {
        ++i;
      }
    }
    if (count == before) {
      return ERR_BORDER_BAND;  // residuals that are not numbers: nothing would ever be dropped
    }
    status = FitLineBest(s.edgePoints, count, &fit);
    if (status != OK) {
      return status;
    }
  }
}

// Tries up to five lines parallel to the edge, starting on the edge itself and stepping along the
// arm's direction; one even line is enough. The arm must therefore point out of the region across
// this edge. The lastRegion value from FitBorderEdge says whether the band should be light (1) or
// dark (0).
int CheckQuietBand(StripScanner* scanner, Segment edge, Segment arm, int lastRegion) {
  if (scanner == nullptr || scanner->pixels == nullptr || scanner->width < 1 ||
      scanner->height < 1) {
    return ERR_BAD_ARG;
  }
  if (scanner->values == nullptr) {
    return ERR_NO_MEMORY;
  }
  if (!InRange(edge) || !InRange(arm)) {
    return ERR_NO_QUIET_BAND;
  }
  StripScanner& s = *scanner;
  const Point e1{edge.x1, edge.y1};
  const Point e2{edge.x2, edge.y2};
  const Point away = Offset(e1, Point{arm.x1, arm.y1}, Point{arm.x2, arm.y2});
  Point starts[5];
  const int count = WalkLine(e1.x, e1.y, away.x, away.y, starts, 5, 5);
  for (int k = 0; k < count; ++k) {
    const Point end = Offset(starts[k], e1, e2);
    const int length = SampleLine(s.pixels, s.width, s.height, s.stride, starts[k].x, starts[k].y,
                                  end.x, end.y, s.values, 0, s.capacity, LIGHT);
    CountRead(s, length);
    if (length < 1) {
      continue;
    }
    int score = 0;
    std::int64_t dark = 0;
    int runLength = 1;
    for (int i = 0; i < length; ++i) {
      if (s.values[i] == DARK) {
        ++dark;
        // Each dark run that starts after the first sample counts one pixel extra, so scattered
        // dark runs weigh more than one solid run of the same length.
        if (i > 0 && s.values[i - 1] != DARK) {
          ++dark;  // a run of dark that is not the profile's first run
        }
      }
      if (i > 0) {
        if (s.values[i] != s.values[i - 1]) {
          // A finished run of one pixel lowers the score and a longer one raises it, so specks are
          // forgiven but a regular pattern is not. Ten light, one dark and 29 light pixels score 1
          // - 1 = 0 and pass; the last run is never scored.
          score += runLength == 1 ? -1 : 1;
          runLength = 1;
        } else {
          ++runLength;
        }
      }
    }
    const bool uniform = lastRegion == 1 ? 3 * dark < length : 3 * dark > 2 * std::int64_t{length};
    if (score < 3 && uniform) {
      return OK;
    }
  }
  return ERR_NO_QUIET_BAND;
}

// Expects a profile that starts dark and ends light, and trims light pixels in front and dark ones
// behind. It then estimates the module size from neighbouring runs taken in pairs and divides the
// whole extent by it. A length of zero or less ends in ERR_PROFILE_LEAD before values is read. The
// runs buffer is overwritten.
int CountModulesInProfile(StripScanner* scanner, const uint8* values, int length) {
  if (scanner == nullptr || values == nullptr || scanner->runs == nullptr ||
      length > scanner->capacity) {
    return ERR_BAD_ARG;
  }
  const int half = length / 2;
  int i = 0;
  while (i < length && values[i] == LIGHT) {
    ++i;
  }
  if (i >= half) {
    return ERR_PROFILE_LEAD;
  }
  int j = length - 1;
  while (j >= 0 && values[j] == DARK) {
    --j;
  }
  if (j < half) {
    return ERR_PROFILE_TAIL;
  }
  if (j - i < half) {
    return ERR_PROFILE_SHORT;
  }
  std::int32_t* runs = scanner->runs;
  int runCount = 0;
  int run = 1;
  for (int k = i + 1; k <= j; ++k) {
    if (values[k] == values[k - 1]) {
      ++run;
    } else {
      runs[runCount++] = run;
      run = 1;
    }
  }
  runs[runCount++] = run;
  if (runCount < 8) {
    return ERR_PROFILE_FEW_RUNS;
  }
  const std::int64_t n = j - i + 1;
  // Sum of all the pairs formed below: every run belongs to two pairs except the first and last,
  // which belong to one.
  const std::int64_t total = 2 * n - runs[0] - runs[runCount - 1];
  // Pair lengths in place: pair t is run t plus run t + 1.
  const int pairs = runCount - 1;
  // A dark run and its light neighbour are taken together so that dark spreading into light, or
  // the reverse, cancels out. Going upwards, runs[t + 1] is still a plain run when it is read.
  for (int t = 0; t < pairs; ++t) {
    runs[t] = runs[t] + runs[t + 1];
  }
  std::int64_t sum = total;
  int count = pairs;
  std::int64_t avg = sum / count;
  // Each dropped pair costs 3 and the budget may not fall below 2 * pairs, so at most a third of
  // the pairs can go: of 9 pairs, three may be dropped and the fourth fails. This also keeps count
  // above zero for the divisions.
  int budget = 3 * pairs;
  for (;;) {
    int worst = 0;
    std::int64_t worstDeviation = -1;
    for (int t = 0; t < count; ++t) {
      const std::int64_t deviation = runs[t] > avg ? runs[t] - avg : avg - runs[t];
      if (deviation > worstDeviation) {
        worstDeviation = deviation;
        worst = t;
      }
    }
    if (worstDeviation <= 2) {
      break;
    }
    sum -= runs[worst];
    runs[worst] = runs[count - 1];
    --count;
    budget -= 3;
    if (budget < 2 * pairs) {
      return ERR_PROFILE_IRREGULAR;
    }
    avg = sum / count;
  }
  // Rounds total / (sum / count) to the nearest number of pairs and adds 1 for the modules. Ten
  // modules of 4 pixels give 9 pairs of 8, total and sum 72, so 1368 / 144 = 9 and the result is
  // 10. Dropped pairs leave sum but stay in total, so a stretch with merged runs still counts by
  // its length.
  std::int64_t result = (2 * total * count + sum) / (2 * sum) + 1;
  // Clears the lowest bit, so an odd estimate goes down to the even number below it: 11 becomes
  // 10.
  result &= ~std::int64_t{1};
  if (result < 10 || result > 26) {
    return ERR_PROFILE_COUNT;
  }
  return static_cast<int>(result);
}

// Samples lines parallel to the edge, stepping into the region, and returns the first count that
// CountModulesInProfile accepts. If none is accepted, the error of the last line tried is
// returned. The arm passed in has to be reversed so that it points inwards.
int CountTimingModules(StripScanner* scanner, Segment edge, Segment inwardArm) {
  if (scanner == nullptr || scanner->pixels == nullptr || scanner->width < 1 ||
      scanner->height < 1) {
    return ERR_BAD_ARG;
  }
  if (scanner->values == nullptr || scanner->runs == nullptr) {
    return ERR_NO_MEMORY;
  }
  if (!InRange(edge) || !InRange(inwardArm)) {
    return ERR_PROFILE_LEAD;
  }
  StripScanner& s = *scanner;
  const Point e1{edge.x1, edge.y1};
  const Point e2{edge.x2, edge.y2};
  const Point inward =
      Offset(e1, Point{inwardArm.x1, inwardArm.y1}, Point{inwardArm.x2, inwardArm.y2});
  Point starts[5];
  const int count = WalkLine(e1.x, e1.y, inward.x, inward.y, starts, 5, 5);
  int result = ERR_PROFILE_LEAD;
  // The line on the border itself straddles it; the timing pattern lies a step or more inside.
  for (int k = 1; k < count; ++k) {
    const Point end = Offset(starts[k], e1, e2);
    const int length = SampleLine(s.pixels, s.width, s.height, s.stride, starts[k].x, starts[k].y,
                                  end.x, end.y, s.values, 0, s.capacity, LIGHT);
    CountRead(s, length);
    result = length < 1 ? ERR_PROFILE_LEAD : CountModulesInProfile(scanner, s.values, length);
    if (result > 0) {
      return result;
    }
  }
  return result;
}

// The row side is paired with arm A and the column side with arm B throughout. Both borders are
// fitted before either is checked, since each edge ends where the two borders meet.
int MeasureFarSides(StripScanner* scanner, CandidateBlock block, SideTrace* rowTrace,
                    SideTrace* columnTrace) {
  if (scanner == nullptr || rowTrace == nullptr || columnTrace == nullptr ||
      scanner->pixels == nullptr || scanner->width < 1 || scanner->height < 1) {
    return ERR_BAD_ARG;
  }
  if (!BuffersReady(scanner)) {
    return ERR_NO_MEMORY;
  }
  const SideTrace& d = *rowTrace;
  const SideTrace& e = *columnTrace;

  // A pair of lines that does not cross leaves the border undefined: no point is taken from it.
  Point p1{}, p2{}, p3{}, p4{};
  // The inner and outer spans both run from arm A to the column's inner line, which gives
  // FitBorderEdge two lines whose points match up by index.
  if (!Cross(d.innerLine, block.armA, &p1) || !Cross(d.innerLine, e.innerLine, &p2) ||
      !Cross(d.outerLine, block.armA, &p3) || !Cross(d.outerLine, e.innerLine, &p4)) {
    return ERR_NOT_FOUND;
  }
  LineEq rowLine{};
  int rowLast = 0;
  int status = FitBorderEdge(scanner, Segment{p1.x, p1.y, p2.x, p2.y},
                             Segment{p3.x, p3.y, p4.x, p4.y}, &rowLine, &rowLast);
  if (status != OK) {
    return status;
  }

  Point q1{}, q2{}, q3{}, q4{};
  if (!Cross(e.innerLine, block.armB, &q1) || !Cross(e.innerLine, d.innerLine, &q2) ||
      !Cross(e.outerLine, block.armB, &q3) || !Cross(e.outerLine, d.innerLine, &q4)) {
    return ERR_NOT_FOUND;
  }
  LineEq columnLine{};
  int columnLast = 0;
  status = FitBorderEdge(scanner, Segment{q1.x, q1.y, q2.x, q2.y}, Segment{q3.x, q3.y, q4.x, q4.y},
                         &columnLine, &columnLast);
  if (status != OK) {
    return status;
  }

  LineEq la{};
  LineEq lb{};
  if (LineThroughPoints(block.armA.x1, block.armA.y1, block.armA.x2, block.armA.y2, &la) != OK ||
      LineThroughPoints(block.armB.x1, block.armB.y1, block.armB.x2, block.armB.y2, &lb) != OK) {
    return ERR_NOT_FOUND;
  }
  Point e1{}, d1{}, x{};
  // The edges are cut from the fitted borders, not from the traced lines: each starts on its arm's
  // line, and both end at the shared far corner x.
  if (!CrossEqs(lb, columnLine, &e1) || !CrossEqs(la, rowLine, &d1) ||
      !CrossEqs(rowLine, columnLine, &x)) {
    return ERR_NOT_FOUND;
  }
  const Segment rowEdge{d1.x, d1.y, x.x, x.y};
  const Segment columnEdge{e1.x, e1.y, x.x, x.y};

  status = CheckQuietBand(scanner, rowEdge, block.armA, rowLast);
  if (status != OK) {
    return status;
  }
  status = CheckQuietBand(scanner, columnEdge, block.armB, columnLast);
  if (status != OK) {
    return status;
  }

  Segment inwardA{};
  Segment inwardB{};
  // CheckQuietBand steps along the arms to leave the region; counting steps the opposite way, so
  // it gets them reversed.
  ReverseSegment(block.armA, &inwardA);
  ReverseSegment(block.armB, &inwardB);
  const int rowCount = CountTimingModules(scanner, rowEdge, inwardA);
  // The particular profile error is replaced by one that tells which side failed.
  if (rowCount < 0) {
    return ERR_ROW_COUNT;
  }
  const int columnCount = CountTimingModules(scanner, columnEdge, inwardB);
  if (columnCount < 0) {
    return ERR_COLUMN_COUNT;
  }

  // Results are stored only after both sides have passed every check, so a failure leaves both
  // traces and the scanner's earlier results as they were. Until here d and e still refer to the
  // caller's input traces.
  scanner->rowEdge = rowEdge;
  scanner->columnEdge = columnEdge;
  scanner->rowLastRegion = rowLast;
  scanner->columnLastRegion = columnLast;
  scanner->rowCount = rowCount;
  scanner->columnCount = columnCount;
  rowTrace->edge = rowEdge;
  rowTrace->lastRegion = rowLast;
  rowTrace->moduleCount = rowCount;
  columnTrace->edge = columnEdge;
  columnTrace->lastRegion = columnLast;
  columnTrace->moduleCount = columnCount;
  return OK;
}

}  // namespace dm
