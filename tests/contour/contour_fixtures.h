// Shared fixtures of the contour stage's tests: symbols of any size (also the extended
// rectangles, drawn with their finder and clock patterns around random data), dotted renderings
// and the comparison of a found quadrilateral with a scene's true corners.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "contour/contour.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"

namespace dm::contourtest {

// A symbol of rows x columns modules in data regions of regionRows x regionColumns: each region
// with its solid left and bottom edge and its alternating top and right edge, random modules
// inside. Encoded symbols are used where the size is an ECC200 size; this draws any size.
inline testkit::Modules PatternSymbol(int rows, int columns, int regionRows, int regionColumns,
                                      std::uint64_t seed) {
  testkit::Modules m;
  m.rows = rows;
  m.columns = columns;
  m.cells.assign(static_cast<std::size_t>(rows) * columns, 0);
  testkit::Rng rng(seed);
  const int rh = regionRows + 2;
  const int rw = regionColumns + 2;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const int lr = r % rh;
      const int lc = c % rw;
      std::uint8_t v;
      if (lc == 0 || lr == rh - 1) {
        v = 1;
      } else if (lr == 0) {
        v = lc % 2 == 0 ? 1 : 0;
      } else if (lc == rw - 1) {
        v = (rh - 1 - lr) % 2 == 0 ? 1 : 0;
      } else {
        v = rng.Chance(0.5) ? 1 : 0;
      }
      m.cells[static_cast<std::size_t>(r) * columns + c] = v;
    }
  }
  return m;
}

// The symbol with each module drawn as a round dot of `dot` modules across on a grid of
// `grain` x `grain` cells per module (render it with moduleSize / grain).
inline testkit::Modules Dotted(const testkit::Modules& symbol, int grain, double dot) {
  testkit::Modules m;
  m.rows = symbol.rows * grain;
  m.columns = symbol.columns * grain;
  m.cells.assign(static_cast<std::size_t>(m.rows) * m.columns, 0);
  const double radius = dot * grain / 2;
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.columns; ++c) {
      if (symbol.at(r / grain, c / grain) == 0) {
        continue;
      }
      const double dy = (r % grain) + 0.5 - grain / 2.0;
      const double dx = (c % grain) + 0.5 - grain / 2.0;
      if (dx * dx + dy * dy <= radius * radius) {
        m.cells[static_cast<std::size_t>(r) * m.columns + c] = 1;
      }
    }
  }
  return m;
}

inline GrayView ViewOf(testkit::GreyImage& image) {
  return GrayView{image.pixels.data(), image.width, image.height, image.width};
}

// The largest distance from a true corner to the nearest corner of the quadrilateral, in
// pixels.
inline double CornerError(const QuadF& quad, const std::array<testkit::PointF, 4>& truth) {
  double worst = 0.0;
  for (const testkit::PointF& t : truth) {
    double nearest = 1e300;
    for (int k = 0; k < 4; ++k) {
      nearest = std::min(nearest, std::hypot(quad.x[k] - t.x, quad.y[k] - t.y));
    }
    worst = std::max(worst, nearest);
  }
  return worst;
}

// The rank (0 best) of the first quadrilateral of the right polarity whose corners all lie
// within `tolerance` pixels of the truth, or -1.
inline int RankOfMatch(const std::vector<ContourQuad>& quads, bool lightOnDark,
                       const std::array<testkit::PointF, 4>& truth, double tolerance,
                       double* error = nullptr) {
  for (std::size_t i = 0; i < quads.size(); ++i) {
    if (quads[i].lightOnDark != lightOnDark) {
      continue;
    }
    const double e = CornerError(quads[i].quad, truth);
    if (e <= tolerance) {
      if (error != nullptr) {
        *error = e;
      }
      return static_cast<int>(i);
    }
  }
  return -1;
}

inline std::vector<ContourQuad> QuadsOf(testkit::GreyImage& image, int* status = nullptr) {
  const int cap = ContourCandidateCap(image.width, image.height);
  std::vector<ContourQuad> quads(static_cast<std::size_t>(cap));
  int count = 0;
  const int s = FindContourQuads(ViewOf(image), cap, quads.data(), &count);
  if (status != nullptr) {
    *status = s;
  }
  quads.resize(s == OK ? static_cast<std::size_t>(count) : 0);
  return quads;
}

}  // namespace dm::contourtest
