#include "foundation/linewalk.h"

#include <climits>
#include <cstddef>
#include <cstdint>

namespace dm {
namespace {

using std::int64_t;

// Emits `total` points (at least 1) of the walk along one major axis. Only a count-mode walk
// can run past its end point far enough for the minor coordinate to leave the int range, so
// only it pays for the check.
template <bool kXMajor, bool kCheckMinor, typename Visit>
int Run(int64_t a, int64_t b, int majorStep, int minorStep, int64_t major, int64_t minor, int64_t e,
        int64_t total, Visit& visit) {
  const int64_t twoMajor = 2 * major;
  const int64_t twoMinor = 2 * minor;
  int written = 0;
  for (;;) {
    if (kXMajor) {
      visit(written, static_cast<int>(a), static_cast<int>(b));
    } else {
      visit(written, static_cast<int>(b), static_cast<int>(a));
    }
    ++written;
    if (written >= total) {
      return written;
    }
    if (e >= 0) {
      b += minorStep;
      if (kCheckMinor && (b > INT_MAX || b < INT_MIN)) {
        return written;
      }
      e -= twoMajor;
    }
    e += twoMinor;
    a += majorStep;
  }
}

// The one Bresenham walk behind all three forms, so that they visit the same pixels in the same
// order. visit(i, x, y) receives element i. The decision term and the coordinates are 64-bit so
// that walks between far-apart ints, and count-mode walks running past the end point, stay
// exact; a walk that would leave the int range stops before the first point outside it.
template <typename Visit>
int Walk(int x1, int y1, int x2, int y2, int count, int capacity, Visit visit) {
  const int64_t rawDx = static_cast<int64_t>(x2) - x1;
  const int64_t rawDy = static_cast<int64_t>(y2) - y1;
  const int64_t dx = rawDx < 0 ? -rawDx : rawDx;
  const int64_t dy = rawDy < 0 ? -rawDy : rawDy;
  const int sx = x2 < x1 ? -1 : 1;
  const int sy = y2 < y1 ? -1 : 1;
  const bool xMajor = dx >= dy;
  const int64_t majorStart = xMajor ? x1 : y1;
  const int majorStep = xMajor ? sx : sy;

  int64_t total = count > 0 ? count : (xMajor ? dx : dy) + 1;
  if (total > capacity) {
    total = capacity;
  }
  // Points left along the major axis before it leaves the int range.
  const int64_t majorRoom = (majorStep > 0 ? INT_MAX - majorStart : majorStart - INT_MIN) + 1;
  if (total > majorRoom) {
    total = majorRoom;
  }
  const bool pastEnd = count > 0;
  if (xMajor) {
    const int64_t e = 2 * dy - dx;
    return pastEnd ? Run<true, true>(x1, y1, sx, sy, dx, dy, e, total, visit)
                   : Run<true, false>(x1, y1, sx, sy, dx, dy, e, total, visit);
  }
  const int64_t e = 2 * dx - dy;
  return pastEnd ? Run<false, true>(y1, x1, sy, sx, dy, dx, e, total, visit)
                 : Run<false, false>(y1, x1, sy, sx, dy, dx, e, total, visit);
}

// Minor-axis steps taken before point k of a walk with the given major and minor extents
// (minor <= major): the decision term before point k is 2 * minor * (k + 1) - major -
// 2 * major * m, and it steps the minor axis exactly when the closed form below grows, so
// m(k) = floor((2 * minor * k + major) / (2 * major)). Exact while major <= INT_MAX.
int64_t MinorSteps(int64_t major, int64_t minor, int64_t k) {
  return major == 0 ? 0 : (2 * minor * k + major) / (2 * major);
}

// The smallest k in [lo, hi] with MinorSteps(k) >= target, or hi + 1.
int64_t FirstWithSteps(int64_t major, int64_t minor, int64_t lo, int64_t hi, int64_t target) {
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (MinorSteps(major, minor, mid) >= target) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Narrows [*kLo, *kHi] to the indices whose points lie in the box [aLo, aHi] x [bLo, bHi] of
// major and minor coordinates; the walk is monotone on both axes, so they are one run. False when
// no point is left. Exact while major <= INT_MAX.
bool ClipToBox(int64_t major, int64_t minor, int64_t a1, int64_t b1, int majorStep, int minorStep,
               int64_t aLo, int64_t aHi, int64_t bLo, int64_t bHi, int64_t* kLo, int64_t* kHi) {
  // Along the major axis the coordinate is a1 + majorStep * k.
  const int64_t majorLo = majorStep > 0 ? aLo - a1 : a1 - aHi;
  const int64_t majorHi = majorStep > 0 ? aHi - a1 : a1 - aLo;
  int64_t lo = majorLo > *kLo ? majorLo : *kLo;
  int64_t hi = majorHi < *kHi ? majorHi : *kHi;
  if (lo > hi) {
    return false;
  }
  // Along the minor axis it is b1 + minorStep * MinorSteps(k), non-decreasing in k.
  const int64_t stepsLo = minorStep > 0 ? bLo - b1 : b1 - bHi;
  const int64_t stepsHi = minorStep > 0 ? bHi - b1 : b1 - bLo;
  lo = FirstWithSteps(major, minor, lo, hi, stepsLo);
  hi = FirstWithSteps(major, minor, lo, hi, stepsHi + 1) - 1;
  *kLo = lo;
  *kHi = hi;
  return lo <= hi;
}

// The end-point walk restricted to the points inside the box, entered at the first of them.
template <typename Visit>
int WalkInBox(int x1, int y1, int x2, int y2, int capacity, PixelBox box, int* first, Visit visit) {
  *first = 0;
  if (box.x0 > box.x1 || box.y0 > box.y1) {
    return 0;
  }
  const int64_t rawDx = static_cast<int64_t>(x2) - x1;
  const int64_t rawDy = static_cast<int64_t>(y2) - y1;
  const int64_t dx = rawDx < 0 ? -rawDx : rawDx;
  const int64_t dy = rawDy < 0 ? -rawDy : rawDy;
  const int sx = x2 < x1 ? -1 : 1;
  const int sy = y2 < y1 ? -1 : 1;
  const bool xMajor = dx >= dy;
  const int64_t major = xMajor ? dx : dy;
  const int64_t minor = xMajor ? dy : dx;
  const int64_t a1 = xMajor ? x1 : y1;
  const int64_t b1 = xMajor ? y1 : x1;
  const int majorStep = xMajor ? sx : sy;
  const int minorStep = xMajor ? sy : sx;
  const int64_t aLo = xMajor ? box.x0 : box.y0;
  const int64_t aHi = xMajor ? box.x1 : box.y1;
  const int64_t bLo = xMajor ? box.y0 : box.x0;
  const int64_t bHi = xMajor ? box.y1 : box.x1;

  int64_t total = major + 1;
  if (total > capacity) {
    total = capacity;
  }
  int64_t kLo = 0;
  int64_t kHi = total - 1;
  if (major > INT_MAX) {
    // Too long for the closed form to stay in range: walk it all and keep what is inside.
    int kept = 0;
    int firstIndex = -1;
    auto keep = [&](int i, int x, int y) {
      if (x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1) {
        if (firstIndex < 0) {
          firstIndex = i;
        }
        visit(kept++, x, y);
      }
    };
    if (xMajor) {
      Run<true, false>(a1, b1, majorStep, minorStep, major, minor, 2 * minor - major, total, keep);
    } else {
      Run<false, false>(a1, b1, majorStep, minorStep, major, minor, 2 * minor - major, total, keep);
    }
    *first = firstIndex < 0 ? 0 : firstIndex;
    return kept;
  }
  if (!ClipToBox(major, minor, a1, b1, majorStep, minorStep, aLo, aHi, bLo, bHi, &kLo, &kHi)) {
    return 0;
  }
  const int64_t m = MinorSteps(major, minor, kLo);
  const int64_t a = a1 + majorStep * kLo;
  const int64_t b = b1 + minorStep * m;
  const int64_t e = 2 * minor * (kLo + 1) - major - 2 * major * m;
  *first = static_cast<int>(kLo);
  const int64_t count = kHi - kLo + 1;
  return xMajor ? Run<true, false>(a, b, majorStep, minorStep, major, minor, e, count, visit)
                : Run<false, false>(a, b, majorStep, minorStep, major, minor, e, count, visit);
}

// End points and walk lengths up to this far from zero keep every point of a walk (count-mode
// walks included) far inside the int range, so none of the range stops of Walk can apply.
constexpr int64_t kPlainReach = int64_t{1} << 29;

bool Plain(int v) {
  return v >= -kPlainReach && v <= kPlainReach;
}

// Reads `count` values of a walk whose every point lies in the image, from the state (a, b, e)
// on: the pixel address moves with the walk, so no point pays for a bounds check or a row
// multiply. The address only ever points at a visited pixel.
void ReadInside(const uint8* pixels, std::ptrdiff_t rowStep, bool xMajor, int64_t a, int64_t b,
                int majorStep, int minorStep, int64_t major, int64_t minor, int64_t e,
                int64_t count, uint8* values) {
  const std::ptrdiff_t majorDelta = xMajor ? majorStep : majorStep * rowStep;
  const std::ptrdiff_t minorDelta = xMajor ? minorStep * rowStep : minorStep;
  const uint8* p = xMajor ? pixels + b * rowStep + a : pixels + a * rowStep + b;
  const int64_t twoMajor = 2 * major;
  const int64_t twoMinor = 2 * minor;
  // The minor steps of a slanted line come irregularly: they are selected, not branched on.
  const std::ptrdiff_t diagonalDelta = majorDelta + minorDelta;
  const int64_t diagonalTerm = twoMinor - twoMajor;
  for (int64_t i = 0;;) {
    values[i] = *p;
    if (++i >= count) {
      return;
    }
    const bool minorStepNow = e >= 0;
    p += minorStepNow ? diagonalDelta : majorDelta;
    e += minorStepNow ? diagonalTerm : twoMinor;
  }
}

// SampleLine for walks that cannot reach the ends of the int range: the points inside the image
// are one run (the walk is monotone on both axes), found in closed form, so only that run is
// walked and the rest is filled with `outside`. The same values as the checked walk; -1 when the
// walk is not of this kind and has to take the checked one.
int SampleLineClipped(const uint8* pixels, int width, int height, std::ptrdiff_t rowStep, int x1,
                      int y1, int x2, int y2, uint8* values, int count, int capacity,
                      uint8 outside) {
  if (!Plain(x1) || !Plain(y1) || !Plain(x2) || !Plain(y2)) {
    return -1;
  }
  const int64_t rawDx = static_cast<int64_t>(x2) - x1;
  const int64_t rawDy = static_cast<int64_t>(y2) - y1;
  const int64_t dx = rawDx < 0 ? -rawDx : rawDx;
  const int64_t dy = rawDy < 0 ? -rawDy : rawDy;
  const bool xMajor = dx >= dy;
  const int64_t major = xMajor ? dx : dy;
  // A count-mode walk from a point to itself steps diagonally, which the closed form does not
  // describe.
  if (major == 0) {
    return -1;
  }
  int64_t total = count > 0 ? count : major + 1;
  if (total > capacity) {
    total = capacity;
  }
  if (total > kPlainReach) {
    return -1;
  }
  const int sx = x2 < x1 ? -1 : 1;
  const int sy = y2 < y1 ? -1 : 1;
  const int64_t minor = xMajor ? dy : dx;
  const int64_t a1 = xMajor ? x1 : y1;
  const int64_t b1 = xMajor ? y1 : x1;
  const int majorStep = xMajor ? sx : sy;
  const int minorStep = xMajor ? sy : sx;
  const int64_t aHi = (xMajor ? width : height) - 1;
  const int64_t bHi = (xMajor ? height : width) - 1;

  int64_t kLo = 0;
  int64_t kHi = total - 1;
  const int64_t aEnd = a1 + majorStep * kHi;
  const int64_t bEnd = b1 + minorStep * MinorSteps(major, minor, kHi);
  const bool endsInside = a1 >= 0 && a1 <= aHi && b1 >= 0 && b1 <= bHi && aEnd >= 0 &&
                          aEnd <= aHi && bEnd >= 0 && bEnd <= bHi;
  if (!endsInside &&
      !ClipToBox(major, minor, a1, b1, majorStep, minorStep, 0, aHi, 0, bHi, &kLo, &kHi)) {
    for (int64_t i = 0; i < total; ++i) {
      values[i] = outside;
    }
    return static_cast<int>(total);
  }
  for (int64_t i = 0; i < kLo; ++i) {
    values[i] = outside;
  }
  for (int64_t i = kHi + 1; i < total; ++i) {
    values[i] = outside;
  }
  const int64_t m = MinorSteps(major, minor, kLo);
  const int64_t e = 2 * minor * (kLo + 1) - major - 2 * major * m;
  ReadInside(pixels, rowStep, xMajor, a1 + majorStep * kLo, b1 + minorStep * m, majorStep,
             minorStep, major, minor, e, kHi - kLo + 1, values + kLo);
  return static_cast<int>(total);
}

int RaisedStride(int width, int stride) {
  return stride < width ? width : stride;
}

}  // namespace

int WalkLine(int x1, int y1, int x2, int y2, Point* points, int count, int capacity) {
  if (points == nullptr || capacity < 1) {
    return ERR_BAD_ARG;
  }
  return Walk(x1, y1, x2, y2, count, capacity, [points](int i, int x, int y) {
    points[i] = Point{x, y};
  });
}

int SampleLine(const uint8* pixels, int width, int height, int stride, int x1, int y1, int x2,
               int y2, uint8* values, int count, int capacity, uint8 outside) {
  if (pixels == nullptr || values == nullptr || width < 1 || height < 1 || capacity < 1) {
    return ERR_BAD_ARG;
  }
  const std::ptrdiff_t rowStep = RaisedStride(width, stride);
  const int clipped = SampleLineClipped(pixels, width, height, rowStep, x1, y1, x2, y2, values,
                                        count, capacity, outside);
  if (clipped >= 0) {
    return clipped;
  }
  return Walk(x1, y1, x2, y2, count, capacity, [=](int i, int x, int y) {
    values[i] = (x >= 0 && x < width && y >= 0 && y < height) ? pixels[y * rowStep + x] : outside;
  });
}

int SampleLineWithPoints(const uint8* pixels, int width, int height, int stride, int x1, int y1,
                         int x2, int y2, Point* points, uint8* values, int count, int capacity,
                         uint8 outside) {
  if (pixels == nullptr || points == nullptr || values == nullptr || width < 1 || height < 1 ||
      capacity < 1) {
    return ERR_BAD_ARG;
  }
  const std::ptrdiff_t rowStep = RaisedStride(width, stride);
  return Walk(x1, y1, x2, y2, count, capacity, [=](int i, int x, int y) {
    points[i] = Point{x, y};
    values[i] = (x >= 0 && x < width && y >= 0 && y < height) ? pixels[y * rowStep + x] : outside;
  });
}

int SampleLineWithPointsInBox(const uint8* pixels, int width, int height, int stride, int x1,
                              int y1, int x2, int y2, PixelBox box, Point* points, uint8* values,
                              int capacity, uint8 outside, int* first) {
  if (pixels == nullptr || points == nullptr || values == nullptr || first == nullptr ||
      width < 1 || height < 1 || capacity < 1) {
    return ERR_BAD_ARG;
  }
  const std::ptrdiff_t rowStep = RaisedStride(width, stride);
  // A box within the image needs no check per point.
  if (box.x0 >= 0 && box.y0 >= 0 && box.x1 < width && box.y1 < height) {
    return WalkInBox(x1, y1, x2, y2, capacity, box, first, [=](int i, int x, int y) {
      points[i] = Point{x, y};
      values[i] = pixels[y * rowStep + x];
    });
  }
  return WalkInBox(x1, y1, x2, y2, capacity, box, first, [=](int i, int x, int y) {
    points[i] = Point{x, y};
    values[i] = (x >= 0 && x < width && y >= 0 && y < height) ? pixels[y * rowStep + x] : outside;
  });
}

}  // namespace dm
