// Small images and segment lists for the locator tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "foundation/containers.h"
#include "foundation/geometry.h"
#include "locator/locator_internal.h"

namespace dm {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of
// Segment; a failed assertion then shows coordinates instead of raw bytes.
inline void PrintTo(const Segment& s, std::ostream* os) {
  *os << "(" << s.x1 << ", " << s.y1 << ")-(" << s.x2 << ", " << s.y2 << ")";
}
inline void PrintTo(const Point& p, std::ostream* os) {
  *os << "(" << p.x << ", " << p.y << ")";
}

}  // namespace dm

namespace dm::test {

struct Image {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<uint8> pixels;

  // A stride of w or less falls back to w. Members are initialised in the order declared, so
  // stride is settled before the size of pixels is taken from it: Image(10, 4, 0, 16) holds 64
  // bytes, Image(10, 4, 0) holds 40.
  Image(int w, int h, uint8 value, int s = 0)
      : width(w),
        height(h),
        stride(s > w ? s : w),
        pixels(static_cast<std::size_t>(stride) * h, value) {}
  uint8& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * stride + x]; }
  uint8 at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * stride + x]; }
  // Nothing is clipped, so the rectangle must lie within the image; an empty or reversed range
  // writes nothing.
  void Fill(int x0, int y0, int x1, int y1, uint8 value) {  // [x0, x1) x [y0, y1)
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        at(x, y) = value;
      }
    }
  }
  // Pixels whose centre lies inside the convex polygon (any winding) take `value`.
  void FillConvex(const std::vector<std::pair<double, double>>& corners, uint8 value) {
    const std::size_t n = corners.size();
    // Twice the signed area by the shoelace sum. Just its sign matters: it tells the winding, and
    // so which side of each edge is the inner one.
    double area = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& p = corners[i];
      const auto& q = corners[(i + 1) % n];
      area += p.first * q.second - q.first * p.second;
    }
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double cx = x + 0.5;
        const double cy = y + 0.5;
        bool inside = true;
        for (std::size_t i = 0; i < n && inside; ++i) {
          const auto& p = corners[i];
          const auto& q = corners[(i + 1) % n];
          // Cross product of the edge with the vector from p to the pixel centre. For the square
          // (0,0), (2,0), (2,2), (0,2) the area sum is 8, and pixel (0, 0) gives 2 * 0.5 = 1 on
          // the first edge, so it counts as inside; a centre exactly on an edge does too.
          const double side =
              (q.first - p.first) * (cy - p.second) - (q.second - p.second) * (cx - p.first);
          inside = area > 0 ? side >= 0 : side <= 0;
        }
        if (inside) {
          at(x, y) = value;
        }
      }
    }
  }
};

// A RecordArray that releases itself.
struct OwnedArray {
  RecordArray array{};
  explicit OwnedArray(int elementSize) { RecordArrayInit(&array, elementSize); }
  ~OwnedArray() { RecordArrayRelease(&array); }
  // A copy would share the storage, and both destructors would release it.
  OwnedArray(const OwnedArray&) = delete;
  OwnedArray& operator=(const OwnedArray&) = delete;
  RecordArray* get() { return &array; }
};

struct SegmentList : OwnedArray {
  SegmentList() : OwnedArray(static_cast<int>(sizeof(Segment))) {}
  SegmentList(std::initializer_list<Segment> segments) : SegmentList() {
    for (const Segment& s : segments) {
      RecordArrayAppend(&array, &s);
    }
  }
  // Returns a copy, which stays valid after the list changes or is released.
  std::vector<Segment> items() const {
    const auto* p = static_cast<const Segment*>(array.data);
    return std::vector<Segment>(p, p + array.count);
  }
};

struct CandidateList : OwnedArray {
  CandidateList() : OwnedArray(static_cast<int>(sizeof(SymbolCandidate))) {}
  std::vector<SymbolCandidate> items() const {
    const auto* p = static_cast<const SymbolCandidate*>(array.data);
    return std::vector<SymbolCandidate>(p, p + array.count);
  }
};

inline bool SameSegment(const Segment& a, const Segment& b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

inline bool Near(Point p, double x, double y, double tolerance) {
  return std::hypot(p.x - x, p.y - y) <= tolerance;
}

}  // namespace dm::test
