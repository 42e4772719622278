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
int Run(int64_t a, int64_t b, int majorStep, int minorStep, int64_t major, int64_t minor,
        int64_t total, Visit& visit) {
  int64_t e = 2 * minor - major;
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
    return pastEnd ? Run<true, true>(x1, y1, sx, sy, dx, dy, total, visit)
                   : Run<true, false>(x1, y1, sx, sy, dx, dy, total, visit);
  }
  return pastEnd ? Run<false, true>(y1, x1, sy, sx, dy, dx, total, visit)
                 : Run<false, false>(y1, x1, sy, sx, dy, dx, total, visit);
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

}  // namespace dm
