// Test helper: small two-level Data Matrix-like symbols drawn straight into an image, with the
// L's arms and the true far borders known exactly.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/geometry.h"
#include "testkit/testkit.h"

namespace dm::testfix {

// A matrix with the fixed patterns of a one-region symbol: solid column 0 and last row, the top
// row and the last column alternating (dark at the L's ends), data from a fixed generator.
inline testkit::Modules PatternMatrix(int rows, int columns, std::uint32_t seed = 7) {
  testkit::Modules m;
  m.rows = rows;
  m.columns = columns;
  m.cells.assign(static_cast<std::size_t>(rows) * columns, 0);
  std::uint32_t state = seed;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      state = state * 1664525u + 1013904223u;
      std::uint8_t v = (state >> 16) & 1u;
      if (c == 0 || r == rows - 1) {
        v = 1;
      } else if (r == 0) {
        v = c % 2 == 0 ? 1 : 0;
      } else if (c == columns - 1) {
        v = (rows - 1 - r) % 2 == 0 ? 1 : 0;
      }
      m.cells[static_cast<std::size_t>(r) * columns + c] = v;
    }
  }
  return m;
}

struct PointD {
  double x;
  double y;
};

// A symbol drawn with its top-left outer corner at `origin`, `module` pixels per module, turned
// clockwise on screen by `degrees` about that corner. Pixels are 0 or 255 by the module under
// their centre, or grey by area when `grey` (for the binarisation to work on).
struct DrawnSymbol {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  // Outer corners: top-left, top-right, bottom-right, bottom-left (the L's corner).
  PointD corners[4] = {};
  double module = 0;

  // Arm A from the corner up the solid column, arm B along the solid row, as the locator would
  // give them (rounded outer corners).
  Segment ArmA() const { return Seg(corners[3], corners[0]); }
  Segment ArmB() const { return Seg(corners[3], corners[2]); }
  Point Corner() const { return Pt(corners[3]); }
  static Point Pt(PointD p) {
    return Point{static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))};
  }
  static Segment Seg(PointD a, PointD b) {
    const Point p = Pt(a);
    const Point q = Pt(b);
    return Segment{p.x, p.y, q.x, q.y};
  }
  // Signed distance of p from the line a -> b, positive on the side away from `inside`.
  static double Outward(PointD a, PointD b, PointD inside, PointD p) {
    const double nx = -(b.y - a.y);
    const double ny = b.x - a.x;
    const double len = std::hypot(nx, ny);
    const double dp = ((p.x - a.x) * nx + (p.y - a.y) * ny) / len;
    const double di = ((inside.x - a.x) * nx + (inside.y - a.y) * ny) / len;
    return di > 0 ? -dp : dp;
  }
  PointD Centre() const {
    return PointD{(corners[0].x + corners[2].x) / 2, (corners[0].y + corners[2].y) / 2};
  }
  // Distance of p beyond the far column border (the last column's outer edge), in modules.
  double BeyondColumnBorder(PointD p) const {
    return Outward(corners[1], corners[2], Centre(), p) / module;
  }
  // Distance of p beyond the far row border (the top row's outer edge), in modules.
  double BeyondRowBorder(PointD p) const {
    return Outward(corners[0], corners[1], Centre(), p) / module;
  }
};

inline DrawnSymbol DrawSymbol(const testkit::Modules& m, double module, double degrees, int quiet,
                              bool grey = false) {
  DrawnSymbol d;
  d.module = module;
  const double a = degrees * 3.14159265358979323846 / 180.0;
  const double ca = std::cos(a);
  const double sa = std::sin(a);
  const double w = m.columns * module;
  const double h = m.rows * module;
  // Corners relative to the top-left before placing.
  const PointD rel[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
  PointD rot[4];
  for (int i = 0; i < 4; ++i) {
    rot[i] = PointD{rel[i].x * ca - rel[i].y * sa, rel[i].x * sa + rel[i].y * ca};
    minX = std::fmin(minX, rot[i].x);
    minY = std::fmin(minY, rot[i].y);
    maxX = std::fmax(maxX, rot[i].x);
    maxY = std::fmax(maxY, rot[i].y);
  }
  const double pad = quiet * module;
  d.width = static_cast<int>(std::ceil(maxX - minX + 2 * pad));
  d.height = static_cast<int>(std::ceil(maxY - minY + 2 * pad));
  const double ox = pad - minX;
  const double oy = pad - minY;
  for (int i = 0; i < 4; ++i) {
    d.corners[i] = PointD{rot[i].x + ox, rot[i].y + oy};
  }
  d.pixels.assign(static_cast<std::size_t>(d.width) * d.height, 255);
  const int sub = grey ? 3 : 1;
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) {
      int darkCount = 0;
      for (int sy = 0; sy < sub; ++sy) {
        for (int sx = 0; sx < sub; ++sx) {
          const double px = x + (sx + 0.5) / sub - ox;
          const double py = y + (sy + 0.5) / sub - oy;
          // Back into the unrotated symbol frame.
          const double u = (px * ca + py * sa) / module;
          const double v = (-px * sa + py * ca) / module;
          const int c = static_cast<int>(std::floor(u));
          const int r = static_cast<int>(std::floor(v));
          if (r >= 0 && r < m.rows && c >= 0 && c < m.columns && m.at(r, c) != 0) {
            ++darkCount;
          }
        }
      }
      const double dark = static_cast<double>(darkCount) / (sub * sub);
      d.pixels[static_cast<std::size_t>(y) * d.width + x] =
          grey ? static_cast<std::uint8_t>(std::lround(230 - 200 * dark)) : (dark > 0.5 ? 0 : 255);
    }
  }
  return d;
}

}  // namespace dm::testfix
