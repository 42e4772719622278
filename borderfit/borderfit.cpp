// Border fitting: walking outward along one arm, look-back lines across the symbol are counted
// for dark-light changes; the far timing border shows as a peak of that density and the quiet
// zone beyond it as a collapse.
#include "borderfit/borderfit.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#include "foundation/linewalk.h"

namespace dm {

namespace {

// Look-back crossings farther out than this cannot belong to a line of at most
// MAX_SCAN_LENGTH samples; keeping them out keeps every walk free of integer overflow.
constexpr std::int64_t COORD_LIMIT = std::int64_t{1} << 26;

bool InRange(Point p) {
  return p.x > -COORD_LIMIT && p.x < COORD_LIMIT && p.y > -COORD_LIMIT && p.y < COORD_LIMIT;
}

// Squared distances in floating point: exact wherever the integer form would not overflow (up
// to 2^53), and still ordered sensibly for points anywhere in the int range.
double DistanceSquaredWide(Point p, Point q) {
  const double dx = static_cast<double>(q.x) - p.x;
  const double dy = static_cast<double>(q.y) - p.y;
  return dx * dx + dy * dy;
}

Segment LineOf(const ProfileRecord& record) {
  Segment line{};
  ParallelSegment(record.direction, record.position, &line);
  return line;
}

// Walk positions, look-back ends and diagonal points up to this far from zero keep every term of
// the crossing's numerators below 2^62.
constexpr std::int64_t STEP_REACH = std::int64_t{1} << 19;

bool WithinStepReach(std::int64_t v) {
  return v >= -STEP_REACH && v <= STEP_REACH;
}

// q = floor(value / divisor) and r = value - q * divisor, for divisor > 0.
void FloorDivide(std::int64_t value, std::int64_t divisor, std::int64_t* q, std::int64_t* r) {
  *q = value / divisor;
  *r = value % divisor;
  if (*r < 0) {
    *r += divisor;
    --*q;
  }
}

// One coordinate of the crossing, numerator / divisor rounded half away from zero as the line
// intersection rounds it, kept as floor quotient and remainder so that a walk step moves it by
// an addition and one comparison instead of a division.
struct RoundedTrack {
  std::int64_t divisor;  // > 0
  std::int64_t q;
  std::int64_t r;  // 0 <= r < divisor
  std::int64_t stepQ[9];
  std::int64_t stepR[9];

  void Start(std::int64_t numerator) { FloorDivide(numerator, divisor, &q, &r); }
  void Step(int kind) {
    q += stepQ[kind];
    r += stepR[kind];
    if (r >= divisor) {
      r -= divisor;
      ++q;
    }
  }
  // An exact half goes away from zero: up when the quotient is >= 0, else it stays at q.
  std::int64_t Rounded() const {
    const std::int64_t twice = 2 * r;
    if (twice != divisor) {
      return twice < divisor ? q : q + 1;
    }
    return q >= 0 ? q + 1 : q;
  }
};

// density[i - 1] <= density[i] >= density[i + 1], above the average, busy enough.
bool IsPeak(const ProfileRecord* profile, int i, int average) {
  const int d = profile[i].density;
  return profile[i - 1].density <= d && d >= profile[i + 1].density && d > average &&
         profile[i].transitions > PEAK_MIN_TRANSITIONS;
}

// The same with a strict fall on the right.
bool IsStrictPeak(const ProfileRecord* profile, int i, int average) {
  const int d = profile[i].density;
  return profile[i - 1].density <= d && d > profile[i + 1].density && d > average &&
         profile[i].transitions > PEAK_MIN_TRANSITIONS;
}

int CollapseLevel(int density) {
  return static_cast<int>((2 * std::int64_t{density}) / 5);
}

// The first j after peak i, up to lim, where the profile has collapsed; the fall must be strict
// at every step. -1 when there is none.
int FindStrictCollapse(const ProfileRecord* profile, int i, int lim, int level) {
  for (int j = i + 1; j <= lim; ++j) {
    if (profile[j - 1].density <= profile[j].density) {
      return -1;
    }
    if (profile[j].transitions > DROP_MAX_TRANSITIONS) {
      continue;
    }
    if (profile[j].density < level) {
      return j;
    }
  }
  return -1;
}

// A found collapse is followed up to two more positions while `profile` keeps falling.
int ExtendDrop(const ProfileRecord* profile, int count, int j) {
  int drop = j;
  for (int e = j + 1; e <= j + 2; ++e) {
    if (e >= count || profile[e - 1].density <= profile[e].density) {
      break;
    }
    drop = e;
  }
  return drop;
}

}  // namespace

static_assert(std::int64_t{MAX_SCAN_LENGTH} * DENSITY_SCALE <= INT_MAX);

bool LookBackFrom(Segment direction, Segment diagonal, Point p, Point* crossing, int* steps) {
  Segment line{};
  if (ParallelSegment(direction, p, &line) != OK ||
      IntersectLines(line, diagonal, crossing) != OK || !InRange(*crossing)) {
    return false;
  }
  *steps = ChebyshevDistance(*crossing, p);
  return true;
}

void LookBackAlongWalk(Segment direction, Segment diagonal, const Point* walk, int count,
                       Point* crossings, int* steps, bool* usable) {
  // The crossing of the line through p along (dx1, dy1) with the diagonal through (x2, y2) along
  // (dx2, dy2) is p + (n / d) (dx1, dy1), d = dx1 dy2 - dy1 dx2, n = (x2 - px) dy2 - (y2 - py) dx2:
  // each coordinate is (d p + n delta) / d, whose numerator moves by a fixed amount for each kind
  // of walk step.
  const std::int64_t dx1 = std::int64_t{direction.x2} - direction.x1;
  const std::int64_t dy1 = std::int64_t{direction.y2} - direction.y1;
  const std::int64_t dx2 = std::int64_t{diagonal.x2} - diagonal.x1;
  const std::int64_t dy2 = std::int64_t{diagonal.y2} - diagonal.y1;
  const std::int64_t d = dx1 * dy2 - dy1 * dx2;
  const bool trackable = d != 0 && WithinStepReach(dx1) && WithinStepReach(dy1) &&
                         WithinStepReach(diagonal.x1) && WithinStepReach(diagonal.y1) &&
                         WithinStepReach(diagonal.x2) && WithinStepReach(diagonal.y2);
  // With a negative d both numerator and divisor change sign: the quotient is the same.
  const std::int64_t sign = d < 0 ? -1 : 1;
  RoundedTrack tx{};
  RoundedTrack ty{};
  tx.divisor = ty.divisor = sign * d;
  if (trackable) {
    for (int kind = 0; kind < 9; ++kind) {
      const std::int64_t ax = kind / 3 - 1;
      const std::int64_t ay = kind % 3 - 1;
      const std::int64_t dn = -(ax * dy2 - ay * dx2);
      FloorDivide(sign * (d * ax + dn * dx1), tx.divisor, &tx.stepQ[kind], &tx.stepR[kind]);
      FloorDivide(sign * (d * ay + dn * dy1), ty.divisor, &ty.stepQ[kind], &ty.stepR[kind]);
    }
  }
  bool tracking = false;
  for (int i = 0; i < count; ++i) {
    const Point p = walk[i];
    const bool near = trackable && WithinStepReach(p.x) && WithinStepReach(p.y) &&
                      WithinStepReach(p.x + dx1) && WithinStepReach(p.y + dy1);
    if (!near) {
      tracking = false;
      usable[i] = LookBackFrom(direction, diagonal, p, &crossings[i], &steps[i]);
      continue;
    }
    const std::int64_t ax = std::int64_t{p.x} - walk[i > 0 ? i - 1 : 0].x;
    const std::int64_t ay = std::int64_t{p.y} - walk[i > 0 ? i - 1 : 0].y;
    if (tracking && ax >= -1 && ax <= 1 && ay >= -1 && ay <= 1) {
      const int kind = static_cast<int>((ax + 1) * 3 + (ay + 1));
      tx.Step(kind);
      ty.Step(kind);
    } else {
      const std::int64_t n =
          (diagonal.x1 - std::int64_t{p.x}) * dy2 - (diagonal.y1 - std::int64_t{p.y}) * dx2;
      tx.Start(sign * (d * p.x + n * dx1));
      ty.Start(sign * (d * p.y + n * dy1));
      tracking = true;
    }
    const std::int64_t x = tx.Rounded();
    const std::int64_t y = ty.Rounded();
    usable[i] = x > -COORD_LIMIT && x < COORD_LIMIT && y > -COORD_LIMIT && y < COORD_LIMIT;
    if (usable[i]) {
      crossings[i] = Point{static_cast<int>(x), static_cast<int>(y)};
      steps[i] = ChebyshevDistance(crossings[i], p);
    }
  }
}

int InitBorderSearch(BorderSearch* search, const uint8* pixels, int width, int height, int stride,
                     Segment armA, Segment armB, Point corner, int selector) {
  if (search == nullptr) {
    return ERR_BAD_ARG;
  }
  search->pixels = pixels;
  search->width = width;
  search->height = height;
  search->stride = stride < width ? width : stride;
  search->armA = armA;
  search->armB = armB;
  search->corner = corner;
  search->selector = selector != 0 ? 1 : 0;
  search->peakMinTransitions = PEAK_MIN_TRANSITIONS;
  search->dropMaxTransitions = DROP_MAX_TRANSITIONS;
  search->dropSpan = DROP_SPAN;
  search->sampled = nullptr;
  return OK;
}

bool DirectionsNear(Point p, Segment g, Segment t) {
  Point a{};
  Point b{};
  if (PointAlongDirection(g, PROBE_LENGTH, p, &a) != OK ||
      PointAlongDirection(t, PROBE_LENGTH, p, &b) != OK) {
    return false;
  }
  return DistanceSquaredWide(a, b) < 64;
}

int TiltedDirection(Segment direction, int sign, Segment* out) {
  if (out == nullptr) {
    return ERR_BAD_ARG;
  }
  double offset = 0.0;
  if (sign == 1) {
    offset = -TILT_OFFSET;
  } else if (sign == -1) {
    offset = TILT_OFFSET;
  } else {
    return ERR_BAD_ARG;
  }
  const Point origin{direction.x1, direction.y1};
  Point p{};
  Segment across{};
  Point r{};
  if (PointAlongDirection(direction, PROBE_LENGTH, origin, &p) != OK ||
      PerpendicularSegment(direction, p, &across) != OK ||
      PointAlongDirection(across, offset, p, &r) != OK) {
    return BORDER_NOT_FOUND;
  }
  *out = Segment{origin.x, origin.y, r.x, r.y};
  return OK;
}

int ChooseSearchDirections(Segment second, Segment* perpendicular, Segment* third) {
  if (perpendicular == nullptr || third == nullptr) {
    return ERR_BAD_ARG;
  }
  Segment bisector{};
  const bool crossed = BisectorSegment(second, *perpendicular, &bisector) == OK;
  if (!crossed || DirectionsNear(Point{second.x1, second.y1}, second, *perpendicular)) {
    // The perpendicular adds nothing: the second arm's direction turned slightly either way.
    Segment tilted{};
    *perpendicular = TiltedDirection(second, +1, &tilted) == OK ? tilted : second;
    *third = TiltedDirection(second, -1, &tilted) == OK ? tilted : second;
  } else {
    *third = bisector;
  }
  return OK;
}

int FindFarBorder(const BorderSearch* search, Point start, Segment* innerLine, Segment* outerLine) {
  // Points beyond any image reach would only overflow the arithmetic below.
  if (search == nullptr || innerLine == nullptr || outerLine == nullptr ||
      !InRange(search->corner) || !InRange(start)) {
    return BORDER_NOT_FOUND;
  }
  const Point corner = search->corner;
  Point pA{};
  Point pB{};
  if (PointAlongDirection(search->armA, PROBE_LENGTH, corner, &pA) != OK ||
      PointAlongDirection(search->armB, PROBE_LENGTH, corner, &pB) != OK) {
    return BORDER_NOT_FOUND;
  }
  const Segment toA{corner.x, corner.y, pA.x, pA.y};
  const Segment toB{corner.x, corner.y, pB.x, pB.y};
  const Segment first = search->selector != 0 ? toB : toA;
  const Segment second = search->selector != 0 ? toA : toB;
  Segment diagonal{};
  if (BisectorSegment(toA, toB, &diagonal) != OK) {
    return BORDER_NOT_FOUND;  // parallel arms: no diagonal to look back to
  }
  const int dx = first.x2 - first.x1;
  const int dy = first.y2 - first.y1;
  Segment perpendicular = search->selector != 0
                              ? Segment{corner.x, corner.y, corner.x + dy, corner.y - dx}
                              : Segment{corner.x, corner.y, corner.x - dy, corner.y + dx};
  Segment third{};
  ChooseSearchDirections(second, &perpendicular, &third);
  return ScanBorderProfiles(search, first, second, perpendicular, third, diagonal, start, innerLine,
                            outerLine);
}

int ChebyshevDistance(Point p, Point q) {
  const std::int64_t dx = std::int64_t{p.x} - q.x;
  const std::int64_t dy = std::int64_t{p.y} - q.y;
  const std::int64_t ax = dx < 0 ? -dx : dx;
  const std::int64_t ay = dy < 0 ? -dy : dy;
  const std::int64_t d = ax > ay ? ax : ay;
  return d > INT_MAX ? INT_MAX : static_cast<int>(d);
}

int ClipLineToImage(const BorderSearch* search, Segment line, Point* entry, Point* exit) {
  if (search == nullptr || entry == nullptr || exit == nullptr) {
    return BORDER_NOT_FOUND;
  }
  if (line.x1 == line.x2 && line.y1 == line.y2) {
    return BORDER_NOT_FOUND;
  }
  const int w1 = search->width - 1;
  const int h1 = search->height - 1;
  const Segment topLine{0, 0, w1, 0};
  const Segment bottomLine{0, h1, w1, h1};
  const Segment leftLine{0, 0, 0, h1};
  const Segment rightLine{w1, 0, w1, h1};
  Point top{}, bottom{}, left{}, right{};
  if (line.x1 == line.x2) {
    if (IntersectLines(line, topLine, &top) != OK ||
        IntersectLines(line, bottomLine, &bottom) != OK) {
      return BORDER_NOT_FOUND;
    }
    const bool down = line.y2 > line.y1;
    *entry = down ? top : bottom;
    *exit = down ? bottom : top;
    return OK;
  }
  if (line.y1 == line.y2) {
    if (IntersectLines(line, leftLine, &left) != OK ||
        IntersectLines(line, rightLine, &right) != OK) {
      return BORDER_NOT_FOUND;
    }
    const bool rightwards = line.x2 > line.x1;
    *entry = rightwards ? left : right;
    *exit = rightwards ? right : left;
    return OK;
  }
  if (IntersectLines(line, topLine, &top) != OK ||
      IntersectLines(line, bottomLine, &bottom) != OK ||
      IntersectLines(line, leftLine, &left) != OK ||
      IntersectLines(line, rightLine, &right) != OK) {
    return BORDER_NOT_FOUND;
  }
  if (line.x2 > line.x1) {
    if (line.y2 > line.y1) {
      *entry = top.x > left.x ? top : left;
      *exit = bottom.x < right.x ? bottom : right;
    } else {
      *entry = bottom.x > left.x ? bottom : left;
      *exit = top.x < right.x ? top : right;
    }
  } else {
    if (line.y2 > line.y1) {
      *entry = top.x < right.x ? top : right;
      *exit = bottom.x > left.x ? bottom : left;
    } else {
      *entry = bottom.x < right.x ? bottom : right;
      *exit = top.x > left.x ? top : left;
    }
  }
  return OK;
}

int CountTransitions(uint8* values, int length) {
  if (values == nullptr || length < 5) {
    return 0;
  }
  // One pass mends and counts together. The two end samples are then copied from their
  // neighbours, so the first and the last pair never differ: only the changes between
  // positions 1 and length - 2 are counted, each as soon as its later value is settled.
  if (values[0] == values[2]) {
    values[1] = values[0];
  }
  uint8 before = values[1];
  int changes = 0;
  int i = 1;
  while (i + 2 < length) {
    // A sample equal to the last settled value is neither mended nor counted: runs of them are
    // passed a word at a time, up to the first sample that differs.
    const std::uint64_t settled = 0x0101010101010101ULL * before;
    while (i + 9 < length) {
      std::uint64_t word;
      std::memcpy(&word, values + i + 1, sizeof word);
      const std::uint64_t differs = word ^ settled;
      if (differs == 0) {
        i += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) {
        i += std::countr_zero(differs) / 8;  // the lowest byte is the first in memory
      }
      break;
    }
    if (i + 2 >= length) {
      break;
    }
    const uint8 mended = before == values[i + 2] ? before : values[i + 1];
    values[i + 1] = mended;
    changes += mended != before ? 1 : 0;
    before = mended;
    ++i;
  }
  values[0] = values[1];
  values[length - 1] = values[length - 2];
  return changes;
}

namespace {

// CountTransitions in stream form, for lines it cannot take as bits: `before` is the last settled
// value, `next` the raw value after it; each new sample settles `next` (a glitch between two
// equal values takes theirs).
struct Mender {
  uint8 before;
  uint8 next;
  int changes;

  void Take(uint8 value) {
    const uint8 mended = before == value ? before : next;
    changes += mended != before ? 1 : 0;
    before = mended;
    next = value;
  }
};

constexpr int BIT_WORDS = (MAX_SCAN_LENGTH + 63) / 64;

// Eight samples as bits 0 to 7; *stray collects a nonzero value for a sample that is neither 0
// nor 255.
std::uint64_t PackEight(std::uint64_t word, std::uint64_t* stray) {
  // A byte is 0 or 255 when each of its bits equals the one above it.
  *stray |= (word ^ (word >> 1)) & 0x7F7F7F7F7F7F7F7FULL;
  // Each byte's low bit moves to bit 56 + k; no two products meet, so nothing carries.
  return ((word & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56;
}

// The samples as bits, words + 1 of them (the last one 0), or false when one of them is neither
// 0 nor 255.
bool PackTwoLevel(const uint8* values, int length, std::uint64_t* bits) {
  std::uint64_t stray = 0;
  int i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 8 <= length) {
      // One word of bits from up to eight words of samples, gathered in a register.
      const int end = i + 64 <= length ? i + 64 : length - (length - i) % 8;
      std::uint64_t packed = 0;
      for (int k = 0; i + k < end; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, values + i + k, sizeof word);
        packed |= PackEight(word, &stray) << k;
      }
      bits[i / 64] = packed;
      i = end;
    }
    if (i < length && length >= 8) {
      // The last eight samples, shifted down past those already taken.
      std::uint64_t word;
      std::memcpy(&word, values + length - 8, sizeof word);
      const std::uint64_t tail = PackEight(word >> (8 * (8 - (length - i))), &stray) << (i % 64);
      bits[i / 64] = i % 64 == 0 ? tail : bits[i / 64] | tail;
      i = length;
    }
  }
  for (; i < length; ++i) {
    const uint8 v = values[i];
    stray |= v != 0 && v != 255 ? 1u : 0u;
    const std::uint64_t bit = std::uint64_t{v != 0 ? 1u : 0u} << (i % 64);
    bits[i / 64] = i % 64 == 0 ? bit : bits[i / 64] | bit;
  }
  bits[(length + 63) / 64] = 0;
  return stray == 0;
}

// a + b + *carry, the carry out left in *carry.
std::uint64_t AddWithCarry(std::uint64_t a, std::uint64_t b, std::uint64_t* carry) {
  const std::uint64_t s = a + b;
  const std::uint64_t t = s + *carry;
  *carry = (s < a ? 1u : 0u) | (t < s ? 1u : 0u);
  return t;
}

// CountTransitions for a line of 0 and 255 alone, on bits. With x[i] the change between samples
// i and i + 1, sample i + 1 is a glitch before mending exactly when x[i] and x[i + 1] are both
// set and sample i was not mended itself (a mended sample already equals the one after it). So
// in every run of such double changes the glitches are the positions at even offsets from the
// run's start, found for all runs at once by adding the run starts (the carry clears a run).
int CountTwoLevelTransitions(const std::uint64_t* bits, int length) {
  constexpr std::uint64_t even = 0x5555555555555555ULL;
  const int words = (length + 63) / 64;
  std::uint64_t changes[BIT_WORDS + 1];
  for (int j = 0; j < words; ++j) {
    changes[j] = bits[j] ^ ((bits[j] >> 1) | (bits[j + 1] << 63));
  }
  changes[words] = 0;
  std::uint64_t doubleTop = 0;
  std::uint64_t glitchTop = 0;
  std::uint64_t carryEven = 0;
  std::uint64_t carryOdd = 0;
  int count = 0;
  for (int j = 0; j < words; ++j) {
    const std::uint64_t x = changes[j];
    const std::uint64_t doubles = x & ((x >> 1) | (changes[j + 1] << 63));
    const std::uint64_t starts = doubles & ~((doubles << 1) | doubleTop);
    doubleTop = doubles >> 63;
    const std::uint64_t evenRuns = doubles & ~AddWithCarry(doubles, starts & even, &carryEven);
    const std::uint64_t oddRuns = doubles & ~AddWithCarry(doubles, starts & ~even, &carryOdd);
    // glitch bit i: sample i + 1 is mended; mended bit i: sample i is.
    const std::uint64_t glitch = (evenRuns & even) | (oddRuns & ~even);
    const std::uint64_t mended = (glitch << 1) | glitchTop;
    glitchTop = glitch >> 63;
    // Changes of the mended samples between positions 1 and length - 2.
    std::uint64_t counted = x ^ glitch ^ mended;
    const int lo = 64 * j;
    if (lo == 0) {
      counted &= ~std::uint64_t{1};
    }
    const int hi = length - 3 - lo;  // last counted bit of this word
    if (hi < 63) {
      counted &= hi < 0 ? 0 : (std::uint64_t{2} << hi) - 1;
    }
    count += std::popcount(counted);
  }
  return count;
}

}  // namespace

int CountTransitionsReadOnly(const uint8* values, int length) {
  if (values == nullptr || length < 5) {
    return 0;
  }
  if (length <= MAX_SCAN_LENGTH) {
    std::uint64_t bits[BIT_WORDS + 1];
    if (PackTwoLevel(values, length, bits)) {
      return CountTwoLevelTransitions(bits, length);
    }
  }
  Mender mender{values[0], values[1], 0};
  mender.Take(values[2]);
  mender.changes = 0;
  for (int i = 3; i < length; ++i) {
    mender.Take(values[i]);
  }
  return mender.changes;
}

void SmoothProfile(ProfileRecord* profile, int count) {
  if (profile == nullptr || count < 5) {
    return;
  }
  for (int i = 1; i <= count - 2; ++i) {
    profile[i].density =
        profile[i - 1].density / 4 + profile[i].density / 2 + profile[i + 1].density / 4;
  }
}

int TrimProfile(const ProfileRecord* profile, int* count) {
  if (profile == nullptr || count == nullptr || *count < 1) {
    return BORDER_NOT_FOUND;
  }
  int i = *count - 1;
  while (i > 0 && profile[i].density < DENSITY_FLOOR) {
    --i;
  }
  if (i < *count - TRIM_MARGIN) {
    *count = i + TRIM_MARGIN;
  }
  return OK;
}

void ResetProfile(ProfileRecord* profile, int count, Segment direction) {
  if (profile == nullptr) {
    return;
  }
  for (int i = 0; i < count; ++i) {
    profile[i] = ProfileRecord{0, 0, Point{0, 0}, direction};
  }
}

int ScanBorderProfiles(const BorderSearch* search, Segment first, Segment second,
                       Segment perpendicular, Segment third, Segment diagonal, Point start,
                       Segment* innerLine, Segment* outerLine) {
  if (search == nullptr || innerLine == nullptr || outerLine == nullptr) {
    return BORDER_NOT_FOUND;
  }
  Point entry{};
  Point exit{};
  if (ClipLineToImage(search, first, &entry, &exit) != OK) {
    return BORDER_NOT_FOUND;
  }
  Point end{};
  if (PointAlongDirection(first, EXIT_OVERSHOOT, exit, &end) != OK) {
    return BORDER_NOT_FOUND;
  }
  const Point corner = search->corner;
  if (DistanceSquaredWide(start, corner) >= DistanceSquaredWide(end, corner)) {
    return BORDER_NOT_FOUND;
  }
  const int n = ChebyshevDistance(start, end);
  if (n < 1 || n > MAX_SCAN_LENGTH) {
    return BORDER_NOT_FOUND;
  }
  Point walk[MAX_SCAN_LENGTH];
  if (WalkLine(start.x, start.y, end.x, end.y, walk, 0, n) != n) {
    return BORDER_NOT_FOUND;
  }

  const Segment directions[3] = {second, perpendicular, third};
  for (const Segment& d : directions) {
    Point crossing{};
    int m = 0;
    if (!LookBackFrom(d, diagonal, walk[n - 1], &crossing, &m) || m < 1 || m > MAX_SCAN_LENGTH) {
      return BORDER_NOT_FOUND;
    }
  }

  uint8 samples[3][MAX_SCAN_LENGTH];
  Point crossings[3][PROFILE_CAPACITY];
  int lengths[3][PROFILE_CAPACITY];
  bool reaches[3][PROFILE_CAPACITY];
  ProfileRecord profiles[5][PROFILE_CAPACITY];
  ProfileRecord* parallel = profiles[0];
  ProfileRecord* across = profiles[1];
  ProfileRecord* tilted = profiles[2];
  ProfileRecord* maxProfile = profiles[3];
  ProfileRecord* minProfile = profiles[4];
  ProfileRecord* byDirection[3] = {parallel, across, tilted};

  int origin = 0;
  int w = FirstWindowLength(n);
  for (;;) {
    ResetProfile(parallel, PROFILE_CAPACITY, second);
    ResetProfile(across, PROFILE_CAPACITY, perpendicular);
    ResetProfile(tilted, PROFILE_CAPACITY, third);
    ResetProfile(maxProfile, PROFILE_CAPACITY, second);
    ResetProfile(minProfile, PROFILE_CAPACITY, second);
    for (int d = 0; d < 3; ++d) {
      LookBackAlongWalk(directions[d], diagonal, walk + origin, w, crossings[d], lengths[d],
                        reaches[d]);
    }
    for (int k = origin; k < origin + w; ++k) {
      const int j = k - origin;
      const Point p = walk[k];
      for (ProfileRecord* profile : profiles) {
        profile[j].position = p;
      }
      bool usable = true;
      for (int d = 0; d < 3 && usable; ++d) {
        // A position whose line never meets the diagonal has nothing to count.
        usable = reaches[d][j] && lengths[d][j] >= 1;
      }
      if (!usable) {
        continue;
      }
      ProfileRecord records[3];
      for (int d = 0; d < 3; ++d) {
        // Lines lengthen away from the corner; the bound on the last one may be exceeded by a
        // rounding step, and the sample buffer holds no more.
        const int m = lengths[d][j] < MAX_SCAN_LENGTH ? lengths[d][j] : MAX_SCAN_LENGTH;
        const int got =
            SampleLine(search->pixels, search->width, search->height, search->stride, p.x, p.y,
                       crossings[d][j].x, crossings[d][j].y, samples[d], 0, m, 0);
        const int t = got > 0 ? CountTransitionsReadOnly(samples[d], got) : 0;
        if (search->sampled != nullptr && got > 0) {
          *search->sampled += got;
        }
        // t < m <= MAX_SCAN_LENGTH keeps the product far inside int, where the division is
        // cheaper than a 64-bit one.
        records[d] = ProfileRecord{t * DENSITY_SCALE / m, t, p, directions[d]};
        byDirection[d][j] = records[d];
      }
      ProfileRecord best = records[1].density >= records[0].density ? records[1] : records[0];
      if (records[2].density > best.density) {
        best = records[2];
      }
      ProfileRecord least = records[1].density <= records[0].density ? records[1] : records[0];
      if (records[2].density < least.density) {
        least = records[2];
      }
      maxProfile[j] = best;
      minProfile[j] = least;
    }
    int count = 0;
    for (ProfileRecord* profile : profiles) {
      SmoothProfile(profile, w);
      int trimmed = w;
      TrimProfile(profile, &trimmed);
      if (trimmed > count) {
        count = trimmed;
      }
    }
    const int nearCorner = CORNER_GUARD - ChebyshevDistance(walk[origin], corner);
    int skip = nearCorner > 0 ? nearCorner : 0;
    if (DecideBorder(parallel, across, tilted, maxProfile, minProfile, count, &skip, innerLine,
                     outerLine) == OK) {
      return OK;
    }
    if (!NextWindow(n, &origin, &w)) {
      return BORDER_NOT_FOUND;
    }
  }
}

int FirstWindowLength(int n) {
  return n < SHORT_WALK_LIMIT ? n : WINDOW_LENGTH;
}

bool NextWindow(int n, int* origin, int* length) {
  if (origin == nullptr || length == nullptr) {
    return false;
  }
  const int end = *origin + *length;
  if (end >= n) {
    return false;
  }
  int next = end - WINDOW_OVERLAP;
  if (next < 0) {
    next = 0;
  }
  *origin = next;
  // A window that would leave less than half a window after it takes the rest of the walk.
  if (next + *length + *length / 2 > n) {
    *length = n - next;
  }
  return true;
}

int AverageDensity(const ProfileRecord* profile, int count) {
  if (profile == nullptr || count <= 0) {
    return 0;
  }
  std::int64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    sum += profile[i].density;
  }
  return static_cast<int>(sum / count);
}

int FindPeakAndDrop(const ProfileRecord* profile, int count, int start, int* peak, int* drop) {
  if (profile == nullptr || peak == nullptr || drop == nullptr || count < 5 || start >= count) {
    return BORDER_NOT_FOUND;
  }
  const int average = AverageDensity(profile, count);
  for (int i = start < 0 ? 1 : start + 1; i < count - 5; ++i) {
    if (!IsPeak(profile, i, average)) {
      continue;
    }
    const int lim = i + DROP_SPAN < count - 1 ? i + DROP_SPAN : count - 1;
    const int j = FindStrictCollapse(profile, i, lim, CollapseLevel(profile[i].density));
    if (j >= 0) {
      *peak = i;
      *drop = ExtendDrop(profile, count, j);
      return OK;
    }
  }
  return BORDER_NOT_FOUND;
}

int FindPeakAndDropCombined(const ProfileRecord* max, const ProfileRecord* min, int count,
                            int start, int* a, int* b, int* mode) {
  if (max == nullptr || min == nullptr || a == nullptr || b == nullptr || mode == nullptr ||
      count < 5 || start >= count) {
    return BORDER_NOT_FOUND;
  }
  const int avgMax = AverageDensity(max, count);
  const int avgMin = AverageDensity(min, count);
  for (int i = start < 0 ? 1 : start + 1; i < count - 5; ++i) {
    if (!IsPeak(max, i, avgMax)) {
      continue;
    }
    const int level = CollapseLevel(max[i].density);
    const int lim = i + DROP_SPAN < count - 1 ? i + DROP_SPAN : count - 1;
    const int j = FindStrictCollapse(max, i, lim, level);
    if (j >= 0) {
      *a = i;
      *b = ExtendDrop(max, count, j);
      *mode = 1;
      return OK;
    }
    for (int k = i; k <= lim; ++k) {
      if (min[k - 1].density <= min[k].density || min[k].transitions > DROP_MAX_TRANSITIONS ||
          min[k].density >= level) {
        continue;
      }
      // Collapse in min; the extension follows max.
      const int drop = ExtendDrop(max, count, k);
      const int v = min[k].density;
      int bestMax = i;
      int bestMin = i;
      for (int q = i + 1; q < drop; ++q) {
        if (IsStrictPeak(max, q, avgMax) && v < CollapseLevel(max[q].density)) {
          bestMax = q;
        }
        if (IsStrictPeak(min, q, avgMin) && v < CollapseLevel(min[q].density)) {
          bestMin = q;
        }
      }
      *b = drop;
      if (bestMin > bestMax) {
        *mode = 2;
        *a = bestMin;
      } else {
        *mode = 3;
        *a = bestMax;
      }
      return OK;
    }
  }
  return BORDER_NOT_FOUND;
}

int FindBorderByDirection(const ProfileRecord* parallel, const ProfileRecord* perpendicular,
                          const ProfileRecord* third, int count, int* skip, Segment* innerLine,
                          Segment* outerLine) {
  if (parallel == nullptr || perpendicular == nullptr || third == nullptr || skip == nullptr ||
      innerLine == nullptr || outerLine == nullptr || count < MIN_PROFILE_LENGTH ||
      *skip >= count) {
    return BORDER_NOT_FOUND;
  }
  const ProfileRecord* order[3] = {parallel, perpendicular, third};
  for (const ProfileRecord* profile : order) {
    int peak = 0;
    int drop = 0;
    if (FindPeakAndDrop(profile, count, *skip, &peak, &drop) == OK) {
      *innerLine = LineOf(profile[peak]);
      *outerLine = LineOf(profile[drop]);
      *skip = drop;
      return OK;
    }
  }
  return BORDER_NOT_FOUND;
}

int FindBorderCombined(const ProfileRecord* max, const ProfileRecord* min, int count, int* skip,
                       Segment* innerLine, Segment* outerLine) {
  if (max == nullptr || min == nullptr || skip == nullptr || innerLine == nullptr ||
      outerLine == nullptr || count < MIN_PROFILE_LENGTH || *skip >= count) {
    return BORDER_NOT_FOUND;
  }
  int a = 0;
  int b = 0;
  int mode = 0;
  if (FindPeakAndDropCombined(max, min, count, *skip, &a, &b, &mode) != OK) {
    return BORDER_NOT_FOUND;
  }
  *skip = b;
  const ProfileRecord& inner = mode == 2 ? min[a] : max[a];
  const ProfileRecord& outer = mode == 1 ? max[b] : min[b];
  *innerLine = LineOf(inner);
  *outerLine = LineOf(outer);
  return OK;
}

int DecideBorder(const ProfileRecord* parallel, const ProfileRecord* perpendicular,
                 const ProfileRecord* third, const ProfileRecord* max, const ProfileRecord* min,
                 int count, int* skip, Segment* innerLine, Segment* outerLine) {
  if (FindBorderByDirection(parallel, perpendicular, third, count, skip, innerLine, outerLine) ==
      OK) {
    return OK;
  }
  return FindBorderCombined(max, min, count, skip, innerLine, outerLine);
}

}  // namespace dm
